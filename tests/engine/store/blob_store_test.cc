// The memo file on its own: freeing a value whose allocation is damaged touches nothing else,
// a damaged length is refused before anything is allocated for it, and a torn allocation at the
// end of the file is not written into by the next values.
#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <functional>
#include <string>
#include <vector>

#include "engine/format/coding.h"
#include "engine/store/blob_store.h"
#include "tests/support/temp_dir.h"

// AddressSanitizer reserves far more address space for its shadow memory than a limit on the
// address space would leave; under it, a hook on every allocation takes the limit's place.
#if defined(__SANITIZE_ADDRESS__)
#define CORRIGE_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define CORRIGE_UNDER_ASAN 1
#endif
#endif
#ifdef CORRIGE_UNDER_ASAN
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void*, size_t),
                                                         void (*free_hook)(const volatile void*));
#endif

namespace {

using px::BlobRef;
using px::BlobStore;

// Format facts the tests lay out and damage files by.
constexpr uint32_t kBlock = 4096;
constexpr int kSlotTable = 0x0C;  // 64 five-byte slots: start chunk, chunks, u16 mod, last bytes
constexpr int kSlotEntry = 5;
constexpr int kOwnHeader = 9;     // type, u16 blocks, u32 length at 3, u16 mod at 7
constexpr int kLengthAt = 3;

uint64_t BlocksFor(uint64_t bytes) { return (bytes + kBlock - 1) / kBlock; }

// A value of n bytes that differs from the values of other seeds.
std::string Text(size_t n, int seed) {
  std::string s(n, ' ');
  for (size_t i = 0; i < n; ++i) s[i] = char('a' + (i * 7 + size_t(seed) * 13 + i / 97) % 26);
  return s;
}

struct Stored {
  std::string value;
  BlobRef ref;
};

// Stores values of the given lengths in a new memo file, in that order.
std::vector<Stored> MakeMemoFile(const std::string& path, const std::vector<size_t>& lengths, int seed = 0) {
  std::vector<Stored> out;
  BlobStore store;
  EXPECT_TRUE(store.Create(path).ok());
  for (size_t len : lengths) {
    Stored v{Text(len, seed + int(out.size())), {}};
    EXPECT_TRUE(store.Store(v.value, &v.ref).ok());
    out.push_back(v);
  }
  EXPECT_TRUE(store.Flush().ok());
  return out;
}

// Appends values to an existing memo file.
std::vector<Stored> Append(const std::string& path, const std::vector<size_t>& lengths, int seed) {
  std::vector<Stored> out;
  BlobStore store;
  px::Status s = store.Open(path, true);
  EXPECT_TRUE(s.ok()) << s.text();
  for (size_t len : lengths) {
    Stored v{Text(len, seed + int(out.size())), {}};
    s = store.Store(v.value, &v.ref);
    EXPECT_TRUE(s.ok()) << s.text();
    out.push_back(v);
  }
  EXPECT_TRUE(store.Flush().ok());
  return out;
}

void ExpectReadable(const std::string& path, const std::vector<Stored>& values, const std::string& what) {
  BlobStore store;
  ASSERT_TRUE(store.Open(path, false).ok()) << what;
  for (size_t i = 0; i < values.size(); ++i) {
    std::string got;
    px::Status s = store.Read(values[i].ref, "value " + std::to_string(i), &got);
    EXPECT_TRUE(s.ok()) << what << ", value " << i << ": " << s.text();
    EXPECT_TRUE(got == values[i].value) << what << ", value " << i << " changed";
  }
}

// The bytes that hold a value: its allocation's blocks, or its slot entry and chunks.
std::string BytesOf(const std::string& file, const BlobRef& ref) {
  const uint32_t off = ref.block_offset();
  if (ref.slot() == 0xFF) {
    const size_t span = BlocksFor(uint64_t(ref.length) + kOwnHeader) * kBlock;
    return file.substr(off, span);
  }
  const char* slot = file.data() + off + kSlotTable + kSlotEntry * ref.slot();
  const size_t start = uint8_t(slot[0]) * size_t(16);
  return std::string(slot, kSlotEntry) + file.substr(off + start, ref.length);
}

// Values 0 and 1 in blocks of their own, 2 and 3 in one sub-allocated block, 4 in blocks of its
// own at the end.
const std::vector<size_t> kLayout = {5000, 5000, 300, 200, 9000};

struct ReleaseCase {
  const char* what;
  int target;
  std::function<void(std::string* file, BlobRef* ref, const std::vector<Stored>& v)> damage;
};

const ReleaseCase kReleaseCases[] = {
    {"block count too large", 0, [](std::string* f, BlobRef*, const auto& v) { (*f)[v[0].ref.block_offset() + 1] = 4; }},
    {"block count too small", 0, [](std::string* f, BlobRef*, const auto& v) { (*f)[v[0].ref.block_offset() + 1] = 1; }},
    {"block count runs past the file", 4, [](std::string* f, BlobRef*, const auto& v) { (*f)[v[4].ref.block_offset() + 1] = 9; }},
    {"length differs from the record", 0, [](std::string*, BlobRef* r, const auto&) { r->length -= 1; }},
    {"modification number differs", 1, [](std::string*, BlobRef* r, const auto&) { r->mod += 1; }},
    {"own-block pointer at a sub-allocated block", 2, [](std::string*, BlobRef* r, const auto&) { r->address |= 0xFF; }},
    {"slot pointer at an own-block value", 0, [](std::string*, BlobRef* r, const auto&) { r->address = r->block_offset() | 5; }},
    {"slot beyond the table", 2, [](std::string*, BlobRef* r, const auto&) { r->address = r->block_offset() | 64; }},
    {"slot length differs", 2, [](std::string*, BlobRef* r, const auto&) { r->length += 1; }},
    {"slot modification number differs", 3, [](std::string*, BlobRef* r, const auto&) { r->mod += 1; }},
    {"slot starts inside the slot table", 3,
     [](std::string* f, BlobRef*, const auto& v) { (*f)[v[3].ref.block_offset() + kSlotTable + kSlotEntry * 62] = 3; }},
    {"block type unknown", 1, [](std::string* f, BlobRef*, const auto& v) { (*f)[v[1].ref.block_offset()] = 7; }},
};

TEST(ReleasingAMemo, ADamagedValueIsLeftAndNoOtherValueIsTouched) {
  for (const ReleaseCase& c : kReleaseCases) {
    testing_support::TempDir dir;
    const std::string path = dir.file("t.MB");
    std::vector<Stored> values = MakeMemoFile(path, kLayout);
    std::string file = testing_support::ReadFileBytes(path);
    BlobRef ref = values[size_t(c.target)].ref;
    c.damage(&file, &ref, values);
    testing_support::WriteFileBytes(path, file);
    const std::string before = BytesOf(file, values[size_t(c.target)].ref);
    {
      BlobStore store;
      ASSERT_TRUE(store.Open(path, true).ok()) << c.what;
      px::Status s = store.Release(ref);
      EXPECT_TRUE(s.ok()) << c.what << ": " << s.text();
      EXPECT_TRUE(store.Flush().ok()) << c.what;
    }
    // New values of every size, some as large as the freed space would be.
    std::vector<Stored> added = Append(path, {5000, 12000, 300, 200, 2000, 5000}, 50);
    std::vector<Stored> others;
    for (size_t i = 0; i < values.size(); ++i)
      if (int(i) != c.target) others.push_back(values[i]);
    ExpectReadable(path, others, c.what);
    ExpectReadable(path, added, c.what);
    EXPECT_TRUE(BytesOf(testing_support::ReadFileBytes(path), values[size_t(c.target)].ref) == before)
        << c.what << ": the damaged value was freed or overwritten";
  }
}

TEST(ReleasingAMemo, ASoundValueIsFreedAndItsSpaceTakenAgain) {
  testing_support::TempDir dir;
  const std::string path = dir.file("t.MB");
  std::vector<Stored> values = MakeMemoFile(path, kLayout);
  const size_t size = testing_support::ReadFileBytes(path).size();
  {
    BlobStore store;
    ASSERT_TRUE(store.Open(path, true).ok());
    ASSERT_TRUE(store.Release(values[1].ref).ok());
    ASSERT_TRUE(store.Release(values[3].ref).ok());
    ASSERT_TRUE(store.Flush().ok());
  }
  std::vector<Stored> added = Append(path, {5000, 200}, 70);
  EXPECT_EQ(added[0].ref.block_offset(), values[1].ref.block_offset());
  EXPECT_EQ(added[1].ref.block_offset(), values[3].ref.block_offset());
  EXPECT_EQ(testing_support::ReadFileBytes(path).size(), size);
  ExpectReadable(path, {values[0], values[2], values[4]}, "kept");
  ExpectReadable(path, added, "added");
}

// A record's length that the memo file cannot hold is refused without allocating it: the read
// runs in a child process whose address space is far smaller than the length.
struct HugeLength {
  const char* what;
  int target;
  uint32_t length;
  bool header_too;  // the allocation's own header says the same length
};

const HugeLength kHugeLengths[] = {
    {"own-block value", 4, 0x7FFFFFF0u, false},
    {"own-block value, header agrees", 4, 0x7FFFFFF0u, true},
    {"largest length", 0, 0xFFFFFFFFu, false},
    {"largest length, header agrees", 0, 0xFFFFFFFFu, true},
    {"sub-allocated value", 2, 0x7FFFFFF0u, false},
};

#ifndef _WIN32
TEST(ReadingAMemo, ALengthPastTheFileIsRefusedBeforeAnyAllocation) {
  for (const HugeLength& c : kHugeLengths) {
    testing_support::TempDir dir;
    const std::string path = dir.file("t.MB");
    std::vector<Stored> values = MakeMemoFile(path, kLayout);
    BlobRef ref = values[size_t(c.target)].ref;
    ref.length = c.length;
    if (c.header_too) {
      std::string file = testing_support::ReadFileBytes(path);
      px::PutU32(file.data() + ref.block_offset() + kLengthAt, c.length);
      testing_support::WriteFileBytes(path, file);
    }
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      constexpr size_t kLimit = size_t(768) << 20;
#ifdef CORRIGE_UNDER_ASAN
      __sanitizer_install_malloc_and_free_hooks(
          [](const volatile void*, size_t n) {
            if (n > kLimit) _exit(6);  // an allocation beyond the limit
          },
          nullptr);
#else
      rlimit limit{kLimit, kLimit};
      setrlimit(RLIMIT_AS, &limit);
#endif
      int code = 5;  // an exception (std::bad_alloc) escaped the read
      try {
        BlobStore store;
        std::string got;
        if (!store.Open(path, false).ok()) _exit(3);
        px::Status s = store.Read(ref, "value", &got);
        code = s.code() == px::kMemoCorrupt && got.empty() ? 0 : 4;
      } catch (...) {
      }
      _exit(code);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status)) << c.what << ": the read died of signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0) << c.what;
  }
}
#else
TEST(ReadingAMemo, ALengthPastTheFileIsRefusedBeforeAnyAllocation) { GTEST_SKIP() << "the read runs in a forked child under an address-space limit (fork, RLIMIT_AS)"; }
#endif

// The allocations follow each other from block 1 to the end of the file, with nothing left over.
void ExpectAllocationsCoverTheFile(const std::string& path, const std::string& what) {
  const std::string file = testing_support::ReadFileBytes(path);
  EXPECT_EQ(file.size() % kBlock, 0u) << what;
  BlobStore store;
  ASSERT_TRUE(store.Open(path, false).ok()) << what;
  std::vector<BlobStore::Allocation> allocs;
  px::Status s = store.ListAllocations(&allocs);
  EXPECT_TRUE(s.ok()) << what << ": " << s.text();
  uint64_t end = kBlock;
  for (const auto& a : allocs) {
    EXPECT_EQ(a.offset, end) << what;
    end = a.offset + uint64_t(a.blocks) * kBlock;
  }
  EXPECT_EQ(end, file.size()) << what << ": allocations do not cover the file";
}

// A run stopped while it wrote a value leaves the file ending inside that value's allocation
// (no record points there: a value is written before its record). New values must not land
// inside the span its header claims.
struct TornCase {
  const char* what;
  std::vector<size_t> before;  // values that records point to
  size_t torn;                 // the value whose write was cut off
  long cut;                    // file length after the cut, from the torn value's offset
};

const TornCase kTornCases[] = {
    {"header claims more blocks than the file holds", {5000, 300}, 40000, 4096},
    {"file ends inside the claimed span, mid-block", {5000, 300}, 40000, 3 * 4096 + 100},
    {"file ends inside the value header", {5000, 300}, 40000, 5},
    {"file ends one byte before the value does", {5000, 300}, 40000, 9 + 40000 - 1},
    {"sub-allocated block cut inside its chunks", {5000}, 300, 0x150 + 100},
    {"sub-allocated block cut inside its slot table", {5000}, 300, 40},
};

TEST(TornMemoTail, TheNextValuesAreNotWrittenIntoIt) {
  for (const TornCase& c : kTornCases) {
    testing_support::TempDir dir;
    const std::string path = dir.file("t.MB");
    std::vector<Stored> values = MakeMemoFile(path, c.before);
    const Stored torn = Append(path, {c.torn}, 30)[0];
    std::string file = testing_support::ReadFileBytes(path);
    ASSERT_EQ(torn.ref.block_offset() + BlocksFor(c.torn + (c.torn > 2048 ? kOwnHeader : 0)) * kBlock, file.size()) << c.what;
    file.resize(size_t(torn.ref.block_offset() + c.cut));
    testing_support::WriteFileBytes(path, file);

    std::vector<Stored> added = Append(path, {9000, 300, 20000, 100, 5000}, 40);
    ExpectReadable(path, values, c.what);
    ExpectReadable(path, added, c.what);
    ExpectAllocationsCoverTheFile(path, c.what);
  }
}

// Another writer's torn value, appended after this store had walked the file.
TEST(TornMemoTail, OneLeftByAnotherWriterIsFoundAfterARefresh) {
  testing_support::TempDir dir;
  const std::string path = dir.file("t.MB");
  std::vector<Stored> values = MakeMemoFile(path, {5000, 300});
  BlobStore mine;
  ASSERT_TRUE(mine.Open(path, true).ok());
  Stored first{Text(6000, 1), {}};
  ASSERT_TRUE(mine.Store(first.value, &first.ref).ok());
  ASSERT_TRUE(mine.Flush().ok());
  const Stored torn = Append(path, {40000}, 9)[0];
  std::string file = testing_support::ReadFileBytes(path);
  file.resize(torn.ref.block_offset() + 2 * 4096 + 10);
  testing_support::WriteFileBytes(path, file);

  ASSERT_TRUE(mine.Refresh().ok());
  Stored second{Text(9000, 2), {}};
  ASSERT_TRUE(mine.Store(second.value, &second.ref).ok());
  ASSERT_TRUE(mine.Flush().ok());
  ExpectReadable(path, {values[0], values[1], first, second}, "after the refresh");
  ExpectAllocationsCoverTheFile(path, "after the refresh");
}

// A last value without its padding (as other writers leave it) is whole: it is no torn tail.
TEST(TornMemoTail, AnUnpaddedLastValueIsKept) {
  testing_support::TempDir dir;
  const std::string path = dir.file("t.MB");
  std::vector<Stored> values = MakeMemoFile(path, {5000, 300, 9000});
  std::string file = testing_support::ReadFileBytes(path);
  file.resize(values[2].ref.block_offset() + 9 + 9000);
  testing_support::WriteFileBytes(path, file);
  std::vector<Stored> added = Append(path, {7000, 100}, 20);
  ExpectReadable(path, values, "kept");
  ExpectReadable(path, added, "added");
  ExpectAllocationsCoverTheFile(path, "unpadded");
}

}  // namespace
