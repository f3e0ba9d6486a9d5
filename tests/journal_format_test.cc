// The undo journal's text: paths survive byte for byte, every line reads
// back as written, a line cut by a kill is left out, and a line that is
// not the journal's own makes the journal unreadable.
#include <gtest/gtest.h>

#include <string>

#include "undo/journal_format.h"

namespace {

// The four values differ from one another, so a reader that swaps two fields is caught: stamp(10)
// is {10, 11, 12, 10000000070}. The totals test relies on the third value being the one counted as
// bytes. The cast comes before the multiplication, which is then done in signed 64 bits.
file_stamp stamp(uint64_t base) {
  return {base, base + 1, base + 2, static_cast<int64_t>(base) * 1000000007};
}

// The blank in the directory and the line feed and percent sign in the second options file would
// break a line of blank-separated fields if they were written unencoded.
run_header sample_header() {
  run_header h;
  h.when = 1797504895;
  h.start_device = 65024;
  h.start_inode = 11011042;
  h.start_dir = "/home/me/my project";
  h.options_files = {"/home/me/o.quo", "/tmp/odd\nname%.quo"};
  return h;
}

// The two stamps never share a base, so mixing up `original` and `left` shows: entry 1 gets 10 and
// 15, entry 2 gets 20 and 25.
journal_entry kept(unsigned n, keep_how how, std::string path) {
  journal_entry e;
  e.number = n;
  e.how = how;
  e.original = stamp(10 * n);
  e.left = stamp(10 * n + 5);
  e.path = std::move(path);
  return e;
}

// `how` and `original` keep their defaults, as the line of a created file carries only the four
// numbers of `left`; expect_same skips both for such entries.
journal_entry created(unsigned n, std::string path) {
  journal_entry e;
  e.number = n;
  e.created = true;
  e.left = stamp(10 * n + 5);
  e.path = std::move(path);
  return e;
}

// `new_name` is a bare name within the directory of `path`: the parser refuses one that holds a
// slash.
journal_entry renamed(unsigned n, std::string path, std::string new_name, bool dir) {
  journal_entry e;
  e.number = n;
  e.renamed = true;
  e.renamed_dir = dir;
  e.left = stamp(10 * n + 5);
  e.path = std::move(path);
  e.new_name = std::move(new_name);
  return e;
}

// A rename has `created` false, so its `how` and `original` are compared as well; the parser must
// leave them at their defaults.
void expect_same(const journal_entry& a, const journal_entry& b) {
  EXPECT_EQ(a.renamed, b.renamed);
  EXPECT_EQ(a.renamed_dir, b.renamed_dir);
  EXPECT_EQ(a.new_name, b.new_name);
  EXPECT_EQ(a.number, b.number);
  EXPECT_EQ(a.created, b.created);
  if (!a.created) {
    EXPECT_EQ(a.how, b.how);
    EXPECT_EQ(a.original, b.original);
  }
  EXPECT_EQ(a.left, b.left);
  EXPECT_EQ(a.path, b.path);
  EXPECT_EQ(a.restoring, b.restoring);
  EXPECT_EQ(a.done, b.done);
}

TEST(JournalPath, EveryByteSurvivesAndNoBlankOrLineEndIsWritten) {
  std::string all;
  // The counter is an int because an unsigned char would wrap to 0 after 255 and the loop would
  // not end. The zero byte goes last, where code that stops at a terminator would lose it.
  for (int b = 1; b < 256; ++b) all.push_back(static_cast<char>(b));
  all.push_back('\0');
  const std::string text = encode_path(all);
  for (char c : text) {
    // Without the cast, bytes from 0x80 up would be negative where char is signed, and would
    // compare as below the blank.
    EXPECT_GT(static_cast<unsigned char>(c), ' ');
    EXPECT_LT(static_cast<unsigned char>(c), 0x7f);
  }
  EXPECT_EQ(decode_path(text), all);
  EXPECT_EQ(encode_path("sub dir/a%b\n.txt"), "sub%20dir/a%25b%0A.txt");
}

TEST(JournalPath, ATextNotWrittenByTheEncodingIsRefused) {
  // "a%41" is well-formed hex for a plain A and is still refused: a path has one spelling only,
  // the one encode_path writes.
  for (const char* bad : {"a b", "a%2", "a%zz", "a%41", "a%2a", "tab\there", "end%"})
    EXPECT_EQ(decode_path(bad), std::nullopt) << bad;
}

TEST(Journal, EveryLineReadsBackAsWritten) {
  const run_header h = sample_header();
  std::vector<journal_entry> entries = {kept(1, keep_how::link, "a.txt"),
                                        created(2, "sub dir/a.out"),
                                        kept(3, keep_how::copy, "sub dir/\xff\n.txt"),
                                        kept(4, keep_how::clone, "x"),
                                        renamed(5, "sub dir/a.out", "b c.out", false),
                                        renamed(6, "sub dir", "new\ndir", true)};
  // stamp() yields no negative time, so the sign is tested by hand here.
  entries[0].original.mtime_ns = -1500000000;  // before 1970
  std::string text = header_text(h);
  for (const journal_entry& e : entries) text += entry_line(e);
  // These figures need not agree with the entries: the kept ones come to 12 + 32 + 42 = 86 bytes,
  // yet the journal is accepted.
  text += end_line(4, 60);
  text += restoring_line(3, stamp(99));
  text += done_line(3);
  text += done_line(2);
  // The expected entries are brought up to what the lines above say; entry number n sits at index
  // n - 1.
  entries[2].restoring = {stamp(99)};
  entries[2].done = entries[1].done = true;

  std::optional<journal> j = parse_journal(text);
  ASSERT_TRUE(j) << text;
  EXPECT_EQ(j->header.when, h.when);
  EXPECT_EQ(j->header.start_device, h.start_device);
  EXPECT_EQ(j->header.start_inode, h.start_inode);
  EXPECT_EQ(j->header.start_dir, h.start_dir);
  EXPECT_EQ(j->header.options_files, h.options_files);
  ASSERT_EQ(j->entries.size(), entries.size());
  for (size_t i = 0; i < entries.size(); ++i) expect_same(j->entries[i], entries[i]);
  EXPECT_TRUE(j->ended);
  EXPECT_FALSE(j->undone);
  EXPECT_EQ(j->complete_size, text.size());
  // Left to give back: entries 1 and 4, of 10 + 2 and 40 + 2 bytes (the
  // renames are no files of their own).
  EXPECT_EQ(totals_of(*j).files, 2u);
  // The bytes come from `original`, the file to give back; `left` would make it 17 + 47.
  EXPECT_EQ(totals_of(*j).bytes, 12u + 42u);

  text += undone_line(2, 54);
  j = parse_journal(text);
  ASSERT_TRUE(j);
  EXPECT_TRUE(j->undone);
}

TEST(Journal, ALineCutByAKillIsLeftOut) {
  const std::string whole = header_text(sample_header()) + entry_line(kept(1, keep_how::link, "a"));
  const std::string next = entry_line(kept(2, keep_how::link, "b"));
  // The longest cut lacks only the line feed. Even then the entry does not count, because without
  // its end a last field could be a shortened one.
  for (size_t cut = 0; cut < next.size(); ++cut) {
    std::optional<journal> j = parse_journal(whole + next.substr(0, cut));
    ASSERT_TRUE(j) << cut;
    EXPECT_EQ(j->entries.size(), 1u);
    EXPECT_EQ(j->complete_size, whole.size());
  }
  // A header cut short is no journal: the run never joined the list.
  const std::string header = header_text(sample_header());
  // What remains is the magic line and a whole "when" line, so it is the absent start line that
  // refuses it, not a half line.
  EXPECT_EQ(parse_journal(header.substr(0, header.find("start"))), std::nullopt);
}

TEST(Journal, ALineThatIsNotTheJournalsOwnMakesItUnreadable) {
  // The head is valid and holds entry 1, so "done 1" would be accepted and 2 is the next number in
  // turn. That leaves one reason for each refusal.
  const std::string head = header_text(sample_header()) + entry_line(kept(1, keep_how::link, "a"));
  struct bad_case {
    const char* label;
    std::string text;
  };
  // The added lines end in a line feed; without it they would be left out as cut lines, and the
  // journal would stay readable.
  const bad_case cases[] = {
      {"no magic", "QUOB UNDO 2\n" + head.substr(head.find('\n') + 1)},
      {"entry out of turn", head + entry_line(kept(3, keep_how::link, "c"))},
      {"done of no entry", head + done_line(2)},
      {"done of entry 0", head + "done 0\n"},
      {"restoring a created file", head + entry_line(created(2, "b")) + restoring_line(2, stamp(1))},
      {"unknown word", head + "moved 1\n"},
      {"unknown way of keeping", head + "kept 2 hardlink 1 2 3 4 5 6 7 8 b\n"},
      {"a field short", head + "created 2 1 2 3 b\n"},
      {"a field more", head + "done 1 1\n"},
      {"two blanks", head + "done  1\n"},
      {"leading zero", head + "done 01\n"},
      {"not a number", head + "end x 1\n"},
      {"empty path", head + "created 2 1 2 3 4 \n"},
      {"rename of neither file nor dir", head + "renamed 2 link 1 2 3 4 a b\n"},
      {"rename into another directory", head + "renamed 2 file 1 2 3 4 a b/c\n"},
      {"rename without its new name", head + "renamed 2 file 1 2 3 4 a\n"},
      {"restoring a rename", head + entry_line(renamed(2, "a", "b", false)) + restoring_line(2, stamp(1))},
      {"blank line", head + "\n"},
  };
  for (const bad_case& c : cases) EXPECT_EQ(parse_journal(c.text), std::nullopt) << c.label;
}

// An undo learns which tree a run was in from its header alone, whatever
// follows it.
TEST(JournalHeader, IsReadWhateverFollowsIt) {
  const run_header h = sample_header();
  const std::string header = header_text(h);
  const std::string entry = entry_line(kept(1, keep_how::link, "a"));
  struct header_case {
    const char* label;
    std::string text;
    bool readable;
  };
  // The line "moved 1" makes parse_journal refuse the whole text, but not parse_header. The cut at
  // "start" plus 8 characters leaves "start 65", a number broken off before its end.
  const header_case cases[] = {
      {"header alone", header, true},
      {"with entries", header + entry + "end 1 12\n", true},
      {"an entry cut by a kill", header + entry.substr(0, 9), true},
      {"a line that is no journal's", header + "moved 1\n" + entry, true},
      {"no options files", "QUOB UNDO 1\nwhen 5\nstart 1 2 /t\n" + entry, true},
      {"cut in the start line", header.substr(0, header.find("start") + 8), false},
      {"no magic", "QUOB UNDO 2\n" + header.substr(header.find('\n') + 1), false},
      {"empty", "", false},
  };
  for (const header_case& c : cases) {
    std::optional<run_header> read = parse_header(c.text);
    ASSERT_EQ(read.has_value(), c.readable) << c.label;
    // Refused texts have nothing to compare, and the row without options files has values of its
    // own. The label is made a string because comparing two char pointers would compare addresses.
    if (!read || std::string(c.label) == "no options files") continue;
    EXPECT_EQ(read->when, h.when) << c.label;
    EXPECT_EQ(read->start_device, h.start_device) << c.label;
    EXPECT_EQ(read->start_inode, h.start_inode) << c.label;
    EXPECT_EQ(read->start_dir, h.start_dir) << c.label;
    EXPECT_EQ(read->options_files, h.options_files) << c.label;
  }
  // Dereferenced unchecked, because the table above has already asserted that this same text is
  // readable.
  EXPECT_EQ(parse_header("QUOB UNDO 1\nwhen 5\nstart 1 2 /t\n" + entry)->start_dir, "/t");
}

TEST(JournalTotals, ReadFromTheLastLineWhenItIsATotal) {
  const std::string head = header_text(sample_header()) + entry_line(kept(1, keep_how::link, "a"));
  struct tail_case {
    std::string text;
    std::optional<uint64_t> bytes;
  };
  // The total must be the last whole line, with a line feed visible before it as well as after it.
  // "end 1 10" without its end could be the start of "end 1 100". The ten-digit-plus total checks
  // that bytes are not held in 32 bits.
  const tail_case cases[] = {
      {head + end_line(1, 10), 10},
      {head + end_line(1, 10) + done_line(1), std::nullopt},
      {head + undone_line(1, 1234567890123), 1234567890123},
      {head + end_line(1, 10) + "don", 10},  // a cut line after it
      {head, std::nullopt},
      {"end 1 10\n", std::nullopt},  // the line may have been cut at its start
      {"x\nend 1 10", std::nullopt},
  };
  for (const tail_case& c : cases) {
    std::optional<journal_totals> t = totals_from_tail(c.text);
    // Fatal on purpose: the comparison below dereferences `c.bytes` whenever a total was read.
    ASSERT_EQ(t.has_value(), c.bytes.has_value()) << c.text;
    if (t) {
      EXPECT_EQ(t->bytes, *c.bytes);
    }
  }
}

}  // namespace
