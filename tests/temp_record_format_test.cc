// The record of temporaries: every line reads back as written, names and
// paths survive any byte, a line cut by a kill is left out, settled entries
// drop out, and a line that is not the record's own makes it unreadable.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "undo/temp_record_format.h"

namespace {

// Builds a test entry whose fields all follow from `n`, so entries with different numbers differ
// in inode and, when complete, in size and time. Odd numbers lie in directory inode 1001, even
// ones in 1000; `record_of` relies on that pairing.
temp_entry entry(unsigned n, bool complete, std::string name) {
  temp_entry e;
  e.number = n;
  e.dir_device = 64768;
  e.dir_inode = 1000 + n % 2;
  // The newline and the percent sign check that a path cannot break the line-based record or be
  // mistaken for its escaping.
  e.dir_path = n % 2 ? "/home/me/odd dir\n%" : "/home/me";
  // For `n` = 1 and complete: inode 5001, size 123, time -7 + 1000000007 = 1000000000 ns. An
  // incomplete entry keeps device and inode but has zero size and time.
  e.stamp = {64768, 5000 + n, complete ? 123 * n : 0, complete ? -7 + 1000000007LL * n : 0};
  e.complete = complete;
  e.name = std::move(name);
  return e;
}

std::string record_of(const std::vector<temp_entry>& entries) {
  std::string text = temp_record_header();
  text += temp_dir_line(1, 64768, 1000, "/home/me");
  text += temp_dir_line(2, 64768, 1001, "/home/me/odd dir\n%");
  // The inode picks the directory number: 1000 was declared above as 1, 1001 as 2. A temp line
  // that names an undeclared directory makes the record unreadable.
  for (const temp_entry& e : entries) text += temp_line(e, e.dir_inode == 1000 ? 1 : 2);
  return text;
}

void expect_same(const temp_entry& a, const temp_entry& b) {
  EXPECT_EQ(a.number, b.number);
  EXPECT_EQ(a.dir_device, b.dir_device);
  EXPECT_EQ(a.dir_inode, b.dir_inode);
  EXPECT_EQ(a.dir_path, b.dir_path);
  EXPECT_EQ(a.complete, b.complete);
  EXPECT_EQ(a.stamp.device, b.stamp.device);
  EXPECT_EQ(a.stamp.inode, b.stamp.inode);
  if (a.complete) {
    EXPECT_EQ(a.stamp.size, b.stamp.size);
    EXPECT_EQ(a.stamp.mtime_ns, b.stamp.mtime_ns);
  }
  EXPECT_EQ(a.name, b.name);
}

TEST(TempRecord, ReadsBackWhatWasWrittenButWhatIsGoneOrCut) {
  const std::vector<temp_entry> entries = {entry(1, true, "TMP1.$$$"), entry(2, false, "OUT7.$$$"),
                                           entry(3, true, "name with blank\tand%"),
                                           entry(4, true, "TMP4.$$$")};
  // Number 2 is settled and drops out; 9 was never recorded, and its gone line must do no harm.
  std::string text = record_of(entries) + temp_gone_line(2) + temp_gone_line(9);
  // Taken before the fragment is added, so `complete_size` must count only the bytes of whole
  // lines.
  const size_t whole = text.size();
  text += "temp 5 1 64768 6";  // cut by a kill
  std::optional<temp_record> r = parse_temp_record(text);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->complete_size, whole);
  ASSERT_EQ(r->entries.size(), 3u);
  // With number 2 gone the rest keep their order but move up, so index 1 now holds number 3.
  expect_same(r->entries[0], entries[0]);
  expect_same(r->entries[1], entries[2]);
  expect_same(r->entries[2], entries[3]);
  // A directory whose path could not be read.
  std::string unknown = temp_record_header() + temp_dir_line(1, 1, 2, "") + temp_line(entries[0], 1);
  r = parse_temp_record(unknown);
  ASSERT_TRUE(r);
  ASSERT_EQ(r->entries.size(), 1u);
  EXPECT_EQ(r->entries[0].dir_path, "");
  // Only the header: nothing to do.
  r = parse_temp_record(temp_record_header());
  ASSERT_TRUE(r);
  // A bare header is a valid, empty record, whereas a text without one is refused.
  EXPECT_TRUE(r->entries.empty());
}

TEST(TempRecord, ALineNotItsOwnMakesItUnreadable) {
  // Declares directories 1 and 2 and uses number 1, so each text built on it fails for the line
  // appended. Those lines end in a newline: without it they would pass as cut off and be ignored.
  const std::string good = record_of({entry(1, true, "TMP1.$$$")});
  const std::string bad[] = {
      "",
      "QUOB TEMPORARIES 2\n",
      "QUOB UNDO 1\n",
      good + "kept 1 link\n",
      good + "temp 2 3 64768 6 1 1 TMP2.$$$\n",     // no directory 3
      good + "temp 1 1 64768 6 1 1 TMP1.$$$\n",     // a number twice
      good + "temp 2 1 64768 6 - 1 TMP2.$$$\n",     // half a stamp
      good + "temp 2 1 64768 6 1 1\n",              // no name
      good + "temp 2 1 64768 x 1 1 TMP2.$$$\n",
      good + "temp 02 1 64768 6 1 1 TMP2.$$$\n",
      good + "dir 4 1 2\n",
      good + "gone\n",
      good + "gone x\n",
      good + "\n",
  };
  for (const std::string& text : bad) EXPECT_FALSE(parse_temp_record(text)) << text;
}

TEST(TempRecord, ProvesOwnOnlyTheVeryFile) {
  const temp_entry complete = entry(1, true, "TMP1.$$$");
  const temp_entry named_empty = entry(2, false, "TMP2.$$$");
  struct row {
    const temp_entry* e;
    file_stamp now;
    bool own;
  };
  // Each row changes at most one field that counts. A complete entry must match in device, inode,
  // size and time; an incomplete one is still its own after growing to 4096 bytes.
  const file_stamp c = complete.stamp, n = named_empty.stamp;
  const row rows[] = {
      {&complete, c, true},
      {&complete, {c.device, c.inode, c.size + 1, c.mtime_ns}, false},
      {&complete, {c.device, c.inode, c.size, c.mtime_ns + 1}, false},
      {&complete, {c.device, c.inode + 1, c.size, c.mtime_ns}, false},
      {&complete, {c.device + 1, c.inode, c.size, c.mtime_ns}, false},
      {&named_empty, {n.device, n.inode, 4096, 77}, true},
      {&named_empty, {n.device, n.inode + 1, 0, 0}, false},
  };
  for (const row& r : rows)
    EXPECT_EQ(proves_own(*r.e, r.now), r.own) << r.now.inode << " " << r.now.size;
}

TEST(TempRecord, LiesAtOrBelow) {
  struct row {
    const char* dir;
    const char* base;
    bool below;
  };
  // A directory counts as below itself, a slash ending the base changes nothing, and an empty path
  // on either side never matches.
  const row rows[] = {
      {"/home/me", "/home/me", true},       {"/home/me/a/b", "/home/me", true},
      {"/home/me/a", "/home/me/", true},    {"/home/mine", "/home/me", false},
      {"/home", "/home/me", false},         {"/anything", "/", true},
      {"/", "/", true},                     {"", "/home", false},
      {"/home/me", "", false},
  };
  for (const row& r : rows) EXPECT_EQ(lies_at_or_below(r.dir, r.base), r.below) << r.dir << " " << r.base;
}

}  // namespace
