/*
 * Builds fuzz inputs from a folder of real tables, shaped for each target. For table_family and
 * check, a .DB is joined with its .MB and .PX companions; for header, the input is a zero byte and
 * then the first 8192 bytes of a header file; for memo_layout, it is a whole .MB. Files are
 * visited in sorted order of their relative paths.
 */
#include "tests/fuzz/sample_inputs.h"

#include <filesystem>
#include <map>

#include "engine/port/file.h"
#include "tests/fuzz/fuzz_support.h"

namespace fuzzing {

namespace {

namespace fs = std::filesystem;

constexpr size_t kHeaderBytes = 8192;  // enough for any header the samples hold

std::string UpperExtension(const fs::path& p) {
  std::string e = p.extension().string();
  // The unsigned char cast keeps toupper defined for bytes above 127.
  for (char& c : e) c = char(std::toupper(static_cast<unsigned char>(c)));
  return e;
}

// The file beside `db` with the same stem and extension `ext` (".MB"), letter case ignored.
fs::path Companion(const fs::path& db, const std::string& ext) {
  std::error_code ec;
  // When the directory cannot be read, ec is set and the loop finds no match instead of throwing.
  for (const auto& e : fs::directory_iterator(db.parent_path(), ec)) {
    if (UpperExtension(e.path()) == ext && px::EqualsIgnoreCase(e.path().stem().string(), db.stem().string()))
      return e.path();
  }
  return {};
}

}  // namespace

std::vector<NamedInput> SampleInputs(const std::string& target, const std::string& samples_dir,
                                     size_t max_bytes) {
  std::vector<NamedInput> out;
  std::error_code ec;
  if (!fs::is_directory(samples_dir, ec)) return out;
  std::map<std::string, fs::path> files;  // sorted, so the inputs come in a fixed order
  // An iteration error ends the walk early, keeping the files found so far.
  for (auto it = fs::recursive_directory_iterator(samples_dir, ec); !ec && it != fs::end(it); it.increment(ec))
    if (it->is_regular_file()) files[fs::relative(it->path(), samples_dir).string()] = it->path();
  for (const auto& [name, path] : files) {
    const std::string ext = UpperExtension(path);
    if ((target == "table_family" || target == "check") && ext == ".DB") {
      // A missing companion stays an empty part, which WriteFamily leaves out as a file; max_bytes
      // applies to the joined input, markers included.
      std::vector<std::string> parts = {ReadWholeFile(path), "", ""};
      const fs::path mb = Companion(path, ".MB"), px = Companion(path, ".PX");
      if (!mb.empty()) parts[1] = ReadWholeFile(mb);
      if (!px.empty()) parts[2] = ReadWholeFile(px);
      std::string joined = JoinParts(parts);
      if (joined.size() <= max_bytes) out.push_back({name, std::move(joined)});
    } else if (target == "header" && (ext == ".DB" || ext == ".PX" || (ext.size() == 4 && (ext[1] == 'X' || ext[1] == 'Y')))) {
      out.push_back({name, std::string(1, '\0') + ReadWholeFile(path).substr(0, kHeaderBytes)});
    } else if (target == "memo_layout" && ext == ".MB") {
      std::string bytes = ReadWholeFile(path);
      if (bytes.size() <= max_bytes) out.push_back({name, std::move(bytes)});
    }
  }
  return out;
}

}  // namespace fuzzing
