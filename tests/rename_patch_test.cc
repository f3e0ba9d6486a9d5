// The rename form of a file's patch: git's header lines around the content
// change, names quoted as git quotes them, and the similarity index.
#include "review/rename_patch.h"

#include <gtest/gtest.h>

#include <string>

#include "review/file_patch.h"

namespace {

// Builds a rename patch in the two steps the tests depend on: append_file_patch writes the content
// change, then append_rename_patch puts the rename header around it, given both names and the size
// of the old bytes. Equal contents leave the change empty, so just the header lines come out.
std::string renamed(const std::string& from, const std::string& to, const std::string& before,
                    const std::string& after, bool colour = false) {
  std::string content;
  if (before != after) append_file_patch(&content, from, before, after, false, colour);
  std::string out;
  append_rename_patch(&out, from, to, content, before.size(), colour);
  return out;
}

TEST(RenamePatch, APureRenameIsItsHeaderAlone) {
  EXPECT_EQ(renamed("src/a.c", "src/b.c", "x\n", "x\n"),
            "diff --git a/src/a.c b/src/b.c\n"
            "similarity index 100%\n"
            "rename from src/a.c\n"
            "rename to src/b.c\n");
}

TEST(RenamePatch, TheContentChangeFollowsUnderTheNewName) {
  // The old file has 8 bytes and keeps the 4 of "one\n", hence 50%. Names with a space end in a
  // tab on the --- and +++ lines but not on the rename lines.
  EXPECT_EQ(renamed("a b.c", "c d.c", "one\ntwo\n", "one\n2\n"),
            "diff --git a/a b.c b/c d.c\n"
            "similarity index 50%\n"
            "rename from a b.c\n"
            "rename to c d.c\n"
            "--- a/a b.c\t\n"
            "+++ b/c d.c\t\n"
            "@@ -1,2 +1,2 @@\n"
            " one\n"
            "-two\n"
            "+2\n");
}

TEST(RenamePatch, NamesAreQuotedAsGitQuotesThem) {
  // Bytes outside ASCII become octal: c3 a9 turns into \303\251. The quotes take in the a/ or b/
  // prefix.
  EXPECT_EQ(renamed("caf\xc3\xa9.c", "tab\there.c", "x\n", "x\n"),
            "diff --git \"a/caf\\303\\251.c\" \"b/tab\\there.c\"\n"
            "similarity index 100%\n"
            "rename from \"caf\\303\\251.c\"\n"
            "rename to \"tab\\there.c\"\n");
}

TEST(RenamePatch, InColourEveryHeaderLineIsBold) {
  const std::string out = renamed("a.c", "b.c", "x\n", "y\n", true);
  for (const char* line : {"\033[1mdiff --git a/a.c b/b.c\033[m\n", "\033[1msimilarity index 0%\033[m\n",
                           "\033[1mrename from a.c\033[m\n", "\033[1mrename to b.c\033[m\n",
                           "\033[1m--- a/a.c\033[m\n", "\033[1m+++ b/b.c\033[m\n"})
    EXPECT_NE(out.find(line), std::string::npos) << line << "\n" << out;
}

TEST(RenamePatch, SimilarityCountsTheBytesKept) {
  struct similarity_case {
    const char* before;
    const char* after;
    int percent;
  };
  // The percentage is the kept bytes over the larger of the two sizes. In the last case all 15 old
  // bytes are kept but the new file has 20, which gives 75; measured against the old size it would
  // be 100.
  const similarity_case cases[] = {
      {"same\n", "same\n", 100},
      {"a\nb\nc\nd\n", "a\nb\nc\nX\n", 75},
      {"old\n", "new\n", 0},
      {"keep keep\nkeep\n", "keep keep\nkeep\nmore\n", 75},
  };
  for (const similarity_case& c : cases) {
    std::string content;
    append_file_patch(&content, "f", c.before, c.after, false, false);
    EXPECT_EQ(patch_similarity(content, std::string(c.before).size()), c.percent)
        << c.before << " -> " << c.after;
  }
}

}  // namespace
