// Path names as the file layer splits and joins them: '/' everywhere; on Windows also '\' and a
// drive's root, while on POSIX a backslash is an ordinary character of a name.
#include <gtest/gtest.h>

#include "engine/port/file.h"

namespace {

// One expected split, checked against both DirName and BaseName; the path is streamed into each
// failure so a failing case names itself.
struct SplitCase {
  const char* path;
  const char* dir;
  const char* base;
};

void ExpectSplits(const std::vector<SplitCase>& cases) {
  for (const auto& c : cases) {
    EXPECT_EQ(px::DirName(c.path), c.dir) << c.path;
    EXPECT_EQ(px::BaseName(c.path), c.base) << c.path;
  }
}

// One expected join: JoinPath(dir, name) must give joined, and a failure shows both inputs.
struct JoinCase {
  const char* dir;
  const char* name;
  const char* joined;
};

void ExpectJoins(const std::vector<JoinCase>& cases) {
  for (const auto& c : cases) EXPECT_EQ(px::JoinPath(c.dir, c.name), c.joined) << c.dir << " + " << c.name;
}

// On every platform a bare name splits to ".", a root keeps its '/' (so "/x" gives "/", not ""), a
// trailing separator on dir is not doubled, an empty dir joins to the name alone, and non-ASCII
// bytes in a directory name pass through unchanged.
TEST(Paths, SlashesSplitAndJoinEverywhere) {
  ExpectSplits({
      {"base/NFeBase_2013.DB", "base", "NFeBase_2013.DB"},
      {"/data/base/NFeBase_2013.DB", "/data/base", "NFeBase_2013.DB"},
      {"/NFeBase_2013.DB", "/", "NFeBase_2013.DB"},
      {"NFeBase_2013.DB", ".", "NFeBase_2013.DB"},
      {"S\xC3\xA3o Paulo/x.db", "S\xC3\xA3o Paulo", "x.db"},
  });
  ExpectJoins({
      {"/data/base", "x.DB", "/data/base/x.DB"},
      {"/data/base/", "x.DB", "/data/base/x.DB"},
      {"", "x.DB", "x.DB"},
  });
  // StemOf drops only the extension, so "NFeBase_2013.DB" gives "NFeBase_2013".
  EXPECT_EQ(px::StemOf("NFeBase_2013.DB"), "NFeBase_2013");
}

TEST(Paths, BackslashesAndDrivesFollowTheSystem) {
  // The file layer itself decides whether '\' separates, so one test checks Windows rules on
  // Windows and POSIX rules elsewhere.
  if (px::IsPathSeparator('\\')) {
    // After a drive, either separator keeps the directory at the drive root, "E:x" splits to "E:",
    // mixed separators split at the last one, and a UNC path splits before its final name.
    ExpectSplits({
        {"E:\\dados\\NFeBase_2013.DB", "E:\\dados", "NFeBase_2013.DB"},
        {"E:\\NFeBase_2013.DB", "E:\\", "NFeBase_2013.DB"},
        {"E:/NFeBase_2013.DB", "E:/", "NFeBase_2013.DB"},
        {"E:NFeBase_2013.DB", "E:", "NFeBase_2013.DB"},
        {"E:\\dados/base\\x.db", "E:\\dados/base", "x.db"},
        {"\\\\server\\share\\x.db", "\\\\server\\share", "x.db"},
    });
    // A dir already written with '/' is joined with '/', a bare dir gets '\', and a dir ending in
    // a separator takes no second one.
    ExpectJoins({
        {"E:\\dados", "x.DB", "E:\\dados\\x.DB"},
        {"E:\\", "x.DB", "E:\\x.DB"},
        {"C:/Users/a", "x.DB", "C:/Users/a/x.DB"},
        {"base", "x.DB", "base\\x.DB"},
    });
  } else {
    // On POSIX a whole drive path is one name with no directory, so it splits to "." and is its
    // own base name.
    ExpectSplits({
        {"E:\\dados\\NFeBase_2013.DB", ".", "E:\\dados\\NFeBase_2013.DB"},
        {"dir/a\\b.db", "dir", "a\\b.db"},
    });
    // Joins use '/', and any backslashes inside dir stay as they are.
    ExpectJoins({
        {"a\\b", "x.DB", "a\\b/x.DB"},
        {"base", "x.DB", "base/x.DB"},
    });
  }
}

}  // namespace
