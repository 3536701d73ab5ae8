// Reads from an NF-e XML document the access keys it names, without an XML library: the
// invoice's `infNFe Id="NFe<key>"` and the `chNFe` elements of the authorisation of use
// (protNFe), of events (evento, retEvento) and of the older cancellation (cancNFe).
//
// The scan goes only as far into the text as it needs: once the root element is known and the
// keys that kind of document carries have all been read, it stops (an nfeProc holds its
// protNFe after the signature, so that one is read nearly whole). Up to where it stops, it
// checks that the text is well-formed as far as these documents need it; see xml_scan.cc for
// what "malformed" covers.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace nfe {

// One access key a document names, as written there (not yet checked for shape).
struct NamedKey {
  std::string key;
  std::string where;  // "infNFe Id", "chNFe of protNFe", "chNFe of retEvento", ...
};

struct ScannedDocument {
  bool empty = false;       // no markup at all: blank text
  bool well_formed = true;  // as far as it was read
  std::string problem;      // why not, with the byte offset
  std::string root;         // the root element's name without its prefix ("" when none)
  std::vector<NamedKey> keys;
  bool read_whole = false;  // false when it stopped once the keys were found
};

ScannedDocument ScanDocument(std::string_view text);

}  // namespace nfe
