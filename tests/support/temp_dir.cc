#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>

#include "engine/port/file.h"

namespace testing_support {

TempDir::TempDir() {
  // A new name each time (create_directory is false for one that exists), with '/' between the
  // parts on every system, as the tests join names to it.
  static std::mt19937_64 rng(std::random_device{}());
  const std::filesystem::path root = std::filesystem::temp_directory_path();
  for (int attempt = 0; attempt < 100; ++attempt) {
    char name[32];
    std::snprintf(name, sizeof name, "corrige-%012llx", static_cast<unsigned long long>(rng() & 0xFFFFFFFFFFFFull));
    const std::filesystem::path p = root / name;
    std::error_code ec;
    if (std::filesystem::create_directory(p, ec)) {
      std::filesystem::permissions(p, std::filesystem::perms::owner_all, std::filesystem::perm_options::replace, ec);
      path_ = p.generic_string();
      return;
    }
  }
  throw std::runtime_error("cannot create a temporary directory in " + root.string());
}

TempDir::~TempDir() {
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

std::string ReadFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void WriteFileBytes(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), std::streamsize(bytes.size()));
}

void CopyFamily(const std::string& dir, const std::string& stem, const std::string& to) {
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    std::string name = e.path().filename().string();
    if (!px::EqualsIgnoreCase(px::StemOf(name), stem)) continue;
    const std::filesystem::path copy = std::filesystem::path(to) / name;
    // Removed first: mingw's copy_file refuses an existing target even when told to overwrite it.
    std::filesystem::remove(copy);
    std::filesystem::copy_file(e.path(), copy);
    // A copy is there to be written or removed: the samples are read-only files, and Windows
    // refuses to write or delete a file marked so (POSIX asks only for the folder's rights).
    std::filesystem::permissions(copy, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write,
                                 std::filesystem::perm_options::add);
  }
}

}  // namespace testing_support
