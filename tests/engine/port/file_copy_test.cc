// Copying a range of one file into another through the file layer: inside the kernel where it
// can, read and written where the kernel refuses; the same bytes land either way, the copy counts
// and fails as one write, and a source that ends too soon is an error, not a short copy.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "engine/port/file.h"
#include "tests/support/temp_dir.h"

namespace {

std::string Pattern(size_t n, int seed) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = char((i * 31 + size_t(seed) * 7 + i / 251) & 0xFF);
  return s;
}

struct RefusedCopy {
  ~RefusedCopy() { px::SetKernelCopyRefusedForTesting(0); }
};

struct CopyCase {
  const char* name;
  int refused;  // errno the kernel answers with (0: the kernel copies)
  uint64_t src_offset, offset, n;
};

void PrintTo(const CopyCase& c, std::ostream* os) { *os << c.name; }

class CopyRange : public testing::TestWithParam<CopyCase> {};

// Windows has no in-kernel copy between two files: there every copy is read and written.
#ifdef _WIN32
constexpr bool kKernelCopies = false;
#else
constexpr bool kKernelCopies = true;
#endif

TEST_P(CopyRange, LandsTheSourceBytesAndNothingElse) {
  const CopyCase& c = GetParam();
  RefusedCopy restore;
  testing_support::TempDir dir;
  const std::string source = Pattern(3 << 20, 1), before = Pattern(size_t(c.offset + c.n + 5000), 2);
  testing_support::WriteFileBytes(dir.file("src"), source);
  testing_support::WriteFileBytes(dir.file("dst"), before);
  px::File src, dst;
  ASSERT_TRUE(src.Open(dir.file("src"), false).ok());
  ASSERT_TRUE(dst.Open(dir.file("dst"), true).ok());
  px::SetKernelCopyRefusedForTesting(c.refused);
  const px::IoCounters was = px::GetIoCounters();
  bool in_kernel = !c.refused;
  const px::Status s = dst.CopyRangeFrom(src, c.src_offset, c.offset, c.n, &in_kernel);
  ASSERT_TRUE(s.ok()) << s.text();
  const px::IoCounters now = px::GetIoCounters();
  EXPECT_EQ(now.writes - was.writes, 1u);
  const bool kernel = c.refused == 0 && kKernelCopies;
  EXPECT_EQ(in_kernel, kernel);
  EXPECT_EQ(now.kernel_copies - was.kernel_copies, kernel ? 1u : 0u);
  EXPECT_EQ(now.reads > was.reads, !kernel);
  std::string expected = before;
  expected.replace(size_t(c.offset), size_t(c.n), source, size_t(c.src_offset), size_t(c.n));
  EXPECT_TRUE(testing_support::ReadFileBytes(dir.file("dst")) == expected);
}

INSTANTIATE_TEST_SUITE_P(
    KernelOrReadWrite, CopyRange,
    testing::Values(CopyCase{"InKernel", 0, 9, 4105, 24000}, CopyCase{"InKernelLarge", 0, 4096, 0, (2 << 20) + 17},
                    CopyCase{"AcrossFileSystems", EXDEV, 9, 4105, 24000},
                    CopyCase{"NotSupported", EOPNOTSUPP, 100, 3, 4096},
                    CopyCase{"NoSuchCall", ENOSYS, 0, 8192, 1},
                    CopyCase{"InvalidForTheFiles", EINVAL, 1000, 77, (1 << 20) + 3}),
    [](const testing::TestParamInfo<CopyCase>& i) { return std::string(i.param.name); });

TEST(CopyRange, SourceThatEndsTooSoonFails) {
  for (int refused : {0, EXDEV}) {
    SCOPED_TRACE(refused ? "read and write" : "in the kernel");
    RefusedCopy restore;
    testing_support::TempDir dir;
    testing_support::WriteFileBytes(dir.file("src"), Pattern(5000, 1));
    testing_support::WriteFileBytes(dir.file("dst"), "");
    px::File src, dst;
    ASSERT_TRUE(src.Open(dir.file("src"), false).ok());
    ASSERT_TRUE(dst.Open(dir.file("dst"), true).ok());
    px::SetKernelCopyRefusedForTesting(refused);
    EXPECT_EQ(dst.CopyRangeFrom(src, 1000, 0, 4001).code(), px::kReadError);
  }
}

TEST(CopyRange, FailsAsOneWrite) {
  testing_support::TempDir dir;
  testing_support::WriteFileBytes(dir.file("src"), Pattern(9000, 1));
  testing_support::WriteFileBytes(dir.file("dst"), "old");
  px::File src, dst, read_only;
  ASSERT_TRUE(src.Open(dir.file("src"), false).ok());
  ASSERT_TRUE(dst.Open(dir.file("dst"), true).ok());
  ASSERT_TRUE(read_only.Open(dir.file("dst"), false).ok());
  EXPECT_EQ(read_only.CopyRangeFrom(src, 0, 0, 10).code(), px::kTableReadOnly);
  // A stop at this write: nothing of it reaches the file; the write before it does.
  px::SetWriteBudgetForTesting(1);
  EXPECT_TRUE(dst.CopyRangeFrom(src, 0, 0, 4000).ok());
  EXPECT_EQ(dst.CopyRangeFrom(src, 4000, 4000, 5000).code(), px::kWriteError);
  px::SetWriteBudgetForTesting(-1);
  EXPECT_TRUE(testing_support::ReadFileBytes(dir.file("dst")) == Pattern(9000, 1).substr(0, 4000));
}

}  // namespace
