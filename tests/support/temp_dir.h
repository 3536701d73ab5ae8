// A temporary directory removed with its contents at the end of a test.
#pragma once

#include <string>

namespace testing_support {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

std::string ReadFileBytes(const std::string& path);
void WriteFileBytes(const std::string& path, const std::string& bytes);
// Copies every file of `dir` whose name starts with `stem` + "." (any letter case) into `to`;
// the copies can be written and removed.
void CopyFamily(const std::string& dir, const std::string& stem, const std::string& to);

}  // namespace testing_support
