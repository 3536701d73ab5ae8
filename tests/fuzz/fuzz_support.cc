/*
 * Splits a fuzz input into the parts of a table family, writes those parts into a scratch
 * directory of this process, and gathers broken promises as faults that abort the run. JoinParts
 * then SplitParts gives back the same parts as long as no part itself holds the marker.
 * WriteFamily clears the directory first, so no file from an earlier input stays beside the new
 * ones.
 */
#include "tests/fuzz/fuzz_support.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <cstdlib>
#include <stdexcept>

namespace fuzzing {

// Returns views into `input`, so the parts are valid only while its bytes are; an input without
// the marker is one part, and "a#PXPART#" gives "a" and an empty second part.
std::vector<std::string_view> SplitParts(std::string_view input) {
  std::vector<std::string_view> parts;
  while (true) {
    size_t at = input.find(kPartMarker);
    if (at == std::string_view::npos) {
      parts.push_back(input);
      return parts;
    }
    parts.push_back(input.substr(0, at));
    input.remove_prefix(at + kPartMarker.size());
  }
}

std::string JoinParts(const std::vector<std::string>& parts) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += kPartMarker;
    out += parts[i];
  }
  return out;
}

std::string ReadWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return "";
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

ScratchDir::ScratchDir() {
  // /dev/shm is taken only when it is writable; otherwise $TMPDIR is used, with an empty value
  // treated as unset, and then /tmp.
  const char* base = ::access("/dev/shm", W_OK) == 0 ? "/dev/shm" : nullptr;
  if (!base) base = std::getenv("TMPDIR");
  if (!base || !*base) base = "/tmp";
  std::string tmpl = std::string(base) + "/corrige-fuzz-XXXXXX";
  if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed in " + std::string(base));
  path_ = tmpl;
}

ScratchDir::~ScratchDir() {
  Clear();
  ::rmdir(path_.c_str());
}

// Names are collected first and unlinked only after closedir, so the directory does not change
// during the readdir walk; subdirectories are left in place, since unlink does not remove them.
void ScratchDir::Clear() const {
  DIR* d = ::opendir(path_.c_str());
  if (!d) return;
  std::vector<std::string> names;
  while (dirent* e = ::readdir(d)) {
    std::string n = e->d_name;
    if (n != "." && n != "..") names.push_back(n);
  }
  ::closedir(d);
  for (const auto& n : names) ::unlink((path_ + "/" + n).c_str());
}

void ScratchDir::WriteFile(const std::string& name, std::string_view bytes) const {
  const std::string path = path_ + "/" + name;
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) throw std::runtime_error("cannot create " + path);
  size_t done = 0;
  // write may take fewer bytes than asked, so the loop resumes at `done`; a zero or negative
  // return closes the file and throws.
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n <= 0) {
      ::close(fd);
      throw std::runtime_error("cannot write " + path);
    }
    done += size_t(n);
  }
  ::close(fd);
}

void ScratchDir::WriteFamily(const std::string& stem, const std::vector<std::string_view>& parts) const {
  static const char* const kExtensions[] = {".DB", ".MB", ".PX"};
  Clear();
  // Parts after the third are ignored.
  for (size_t i = 0; i < parts.size() && i < 3; ++i)
    if (!parts[i].empty()) WriteFile(stem + kExtensions[i], parts[i]);
}

void Result::ExpectCleanError(const px::Status& s, const char* step) {
  if (s.ok()) return;
  // A status with no lines, or with an empty first line, is a fault that names the step and its
  // code.
  if (s.lines().empty() || s.lines()[0].empty())
    Fault(std::string(step) + " failed with code " + std::to_string(s.code()) + " and no text");
}

void ReportFaults(const Result& r) {
  if (r.faults.empty()) return;
  for (const auto& f : r.faults) std::fprintf(stderr, "fault: %s\n", f.c_str());
  std::abort();
}

}  // namespace fuzzing
