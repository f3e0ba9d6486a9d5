// The block reader and writer: line cutting, positions across refills, and
// writes that must report every failure at close.
#include "platform/text_stream.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "test_util.h"

using testing_util::temp_tree;

namespace {

using lines = std::vector<std::string>;

// Every line `reader` gives for `max_chars`, until the end.
lines read_all(text_reader& reader, size_t max_chars) {
  lines result;
  std::string_view line;
  while (reader.read_line(&line, max_chars)) result.emplace_back(line);
  return result;
}

struct cut_case {
  const char* label;
  std::string content;
  size_t max_chars;
  lines want;
};

const cut_case kCutCases[] = {
    {"LF lines", "a\nbb\n\nccc\n", 16, {"a\n", "bb\n", "\n", "ccc\n"}},
    {"CR LF kept", "x\r\ny\r\n\r\n", 16, {"x\r\n", "y\r\n", "\r\n"}},
    {"lone CR is no line end", "a\rb\nc\r", 16, {"a\rb\n", "c\r"}},
    {"no final line end", "a\nlast", 16, {"a\n", "last"}},
    {"empty file", "", 16, {}},
    {"only a line end", "\n", 16, {"\n"}},
    {"line one short of the maximum", "abcdefg\n", 8, {"abcdefg\n"}},
    {"line of the maximum", "abcdefgh\n", 8, {"abcdefgh", "\n"}},
    {"long line in pieces", "0123456789ABCDEFGHIJ\nz\n", 8,
     {"01234567", "89ABCDEF", "GHIJ\n", "z\n"}},
    {"long last line without end", "abcdefghijklmnop", 8, {"abcdefgh", "ijklmnop"}},
    {"NUL bytes kept", std::string("a\0b\n\0\n\0", 7), 16,
     {std::string("a\0b\n", 4), std::string("\0\n", 2), std::string("\0", 1)}},
};

// Block sizes from one byte up, so that lines straddle every refill.
class text_reader_blocks : public ::testing::TestWithParam<size_t> {
 protected:
  temp_tree tree_;
};

TEST_P(text_reader_blocks, CutsLines) {
  for (const cut_case& c : kCutCases) {
    tree_.write("in.txt", c.content);
    text_reader reader(GetParam(), 16);
    ASSERT_TRUE(reader.open_exact(tree_.path("in.txt"))) << c.label;
    EXPECT_EQ(read_all(reader, c.max_chars), c.want) << c.label;
    EXPECT_FALSE(reader.error()) << c.label;
    EXPECT_EQ(reader.tell(), c.content.size()) << c.label;
  }
}

TEST_P(text_reader_blocks, SeeksBackToEveryLineStart) {
  std::string content = "one\ntwo\r\nthree\n\nfour is a longer line\nend";
  tree_.write("in.txt", content);
  text_reader reader(GetParam(), 8);
  ASSERT_TRUE(reader.open_exact(tree_.path("in.txt")));

  std::vector<uint64_t> starts;
  lines seen;
  std::string_view line;
  for (;;) {
    uint64_t at = reader.tell();
    if (!reader.read_line(&line, 8)) break;
    starts.push_back(at);
    seen.emplace_back(line);
    EXPECT_EQ(reader.tell(), at + line.size());
  }
  ASSERT_EQ(seen.size(), 8u);  // the long line comes in three pieces

  // Backwards, so that most seeks land before what the buffer still holds.
  for (size_t i = starts.size(); i-- > 0;) {
    ASSERT_TRUE(reader.seek(starts[i]));
    EXPECT_EQ(reader.tell(), starts[i]);
    ASSERT_TRUE(reader.read_line(&line, 8)) << i;
    EXPECT_EQ(line, seen[i]) << i;
  }

  // From the start again, after the end was reached, the whole file reads the same.
  ASSERT_TRUE(reader.seek(0));
  EXPECT_EQ(read_all(reader, 8), seen);
}

TEST_P(text_reader_blocks, SeekWithinWhatWasJustRead) {
  tree_.write("in.txt", "first\nsecond\nthird\n");
  text_reader reader(GetParam(), 8);
  ASSERT_TRUE(reader.open_exact(tree_.path("in.txt")));
  std::string_view line;
  ASSERT_TRUE(reader.read_line(&line, 8));
  uint64_t second = reader.tell();
  ASSERT_TRUE(reader.read_line(&line, 8));
  EXPECT_EQ(line, "second\n");
  ASSERT_TRUE(reader.seek(second));
  ASSERT_TRUE(reader.read_line(&line, 8));
  EXPECT_EQ(line, "second\n");
  ASSERT_TRUE(reader.read_line(&line, 8));
  EXPECT_EQ(line, "third\n");
  EXPECT_FALSE(reader.read_line(&line, 8));
}

TEST_P(text_reader_blocks, PeekThenConsume) {
  tree_.write("in.txt", "abcdefghij");
  text_reader reader(GetParam(), 8);
  ASSERT_TRUE(reader.open_exact(tree_.path("in.txt")));
  std::string_view ahead = reader.peek(6);
  ASSERT_GE(ahead.size(), 6u);
  EXPECT_EQ(ahead.substr(0, 6), "abcdef");
  reader.consume(3);
  EXPECT_EQ(reader.tell(), 3u);
  EXPECT_EQ(read_all(reader, 8), lines{"defghij"});
  EXPECT_TRUE(reader.at_eof_buffered());
}

TEST_P(text_reader_blocks, ReopeningStartsAfresh) {
  tree_.write("a.txt", "a1\na2\na3\n");
  tree_.write("b.txt", "b1\n");
  text_reader reader(GetParam(), 8);
  ASSERT_TRUE(reader.open_exact(tree_.path("a.txt")));
  std::string_view line;
  ASSERT_TRUE(reader.read_line(&line, 8));
  reader.close();
  EXPECT_FALSE(reader.is_open());
  ASSERT_TRUE(reader.open_exact(tree_.path("b.txt")));
  EXPECT_EQ(reader.tell(), 0u);
  EXPECT_EQ(read_all(reader, 8), lines{"b1\n"});
  // And once more after reaching the end of the other file.
  ASSERT_TRUE(reader.open_exact(tree_.path("a.txt")));
  EXPECT_EQ(read_all(reader, 8), (lines{"a1\n", "a2\n", "a3\n"}));
}

// A range of another reader's file reads as a file of its own that starts
// at its first offset; several ranges read one file side by side.
TEST_P(text_reader_blocks, RangesOfOneFile) {
  const std::string content = "one\ntwo\r\nthree\n\nfour is a longer line\nend";
  tree_.write("in.txt", content);
  text_reader whole(GetParam(), 16);
  ASSERT_TRUE(whole.open_exact(tree_.path("in.txt")));
  struct range_case {
    uint64_t from, to;
    lines want;
  };
  const range_case cases[] = {
      {0, 4, {"one\n"}},
      {4, 15, {"two\r\n", "three\n"}},
      {15, 16, {"\n"}},
      {16, UINT64_MAX, {"four is a longer", " line\n", "end"}},
      {9, 9, {}},
      {100, UINT64_MAX, {}},
  };
  text_reader part(GetParam(), 16);
  text_reader other(GetParam(), 16);
  for (const range_case& c : cases) {
    SCOPED_TRACE(c.from);
    ASSERT_TRUE(part.open_range(whole, c.from, c.to));
    EXPECT_TRUE(part.is_open());
    EXPECT_EQ(part.tell(), c.from);
    // Another range read between the reads of this one changes nothing.
    ASSERT_TRUE(other.open_range(whole, 0, UINT64_MAX));
    std::string_view line;
    ASSERT_TRUE(other.read_line(&line, 16));
    EXPECT_EQ(read_all(part, 16), c.want);
    EXPECT_FALSE(part.error());
    const uint64_t end = std::min<uint64_t>(c.to, content.size());
    if (c.from <= end) {
      EXPECT_EQ(part.tell(), end);
    }
    part.close();
    EXPECT_FALSE(part.is_open());
  }
  // The whole reader is where it was.
  EXPECT_EQ(whole.tell(), 0u);
  EXPECT_EQ(read_all(whole, 16).size(), 7u);
}

INSTANTIATE_TEST_SUITE_P(BlockSizes, text_reader_blocks,
                         ::testing::Values(1, 2, 3, 5, 8, 4096, 1 << 20));

TEST(text_reader, TheRealReadLimitCutsALongLine) {
  temp_tree tree;
  tree.write("in.txt", std::string(70000, 'x') + "\nshort\n");
  text_reader reader;
  ASSERT_TRUE(reader.open_exact(tree.path("in.txt")));
  lines got = read_all(reader, 65519);
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0], std::string(65519, 'x'));
  EXPECT_EQ(got[1], std::string(70000 - 65519, 'x') + "\n");
  EXPECT_EQ(got[2], "short\n");
}

TEST(text_reader, OpenFailsOnAMissingFileOrADirectory) {
  temp_tree tree;
  tree.mkdir("dir");
  text_reader reader(16, 8);
  EXPECT_FALSE(reader.open_exact(tree.path("missing.txt")));
  EXPECT_FALSE(reader.open_exact(tree.path("dir")));
  EXPECT_FALSE(reader.is_open());
}

// ---- text_writer ---------------------------------------------------------

struct write_case {
  size_t block;
  std::vector<size_t> sizes;  // one write of each size, in order
};

void PrintTo(const write_case& c, std::ostream* os) {
  *os << "block " << c.block << ", writes of";
  for (size_t size : c.sizes) *os << ' ' << size;
}

class text_writer_sizes : public ::testing::TestWithParam<write_case> {};

TEST_P(text_writer_sizes, WritesEveryByteInOrder) {
  temp_tree tree;
  std::string want;
  text_writer writer(GetParam().block);
  ASSERT_TRUE(writer.create(tree.path("out.txt")));
  char next = 0;
  for (size_t size : GetParam().sizes) {
    std::string piece;
    for (size_t i = 0; i < size; ++i) piece += static_cast<char>(next++);
    writer.write(piece);
    want += piece;
  }
  ASSERT_TRUE(writer.close());
  EXPECT_EQ(tree.read("out.txt"), want);
}

// Output made whole elsewhere, written beside ordinary writes: the same
// bytes in the same order, the large ones straight from where they are.
TEST_P(text_writer_sizes, WholeWritesBesideOrdinaryOnes) {
  temp_tree tree;
  std::string want;
  text_writer writer(GetParam().block);
  ASSERT_TRUE(writer.create(tree.path("out.txt")));
  char next = 0;
  bool whole = false;
  for (size_t size : GetParam().sizes) {
    std::string piece;
    for (size_t i = 0; i < size; ++i) piece += static_cast<char>(next++);
    if (whole)
      writer.write_whole(piece);
    else
      writer.write(piece);
    whole = !whole;
    want += piece;
  }
  ASSERT_TRUE(writer.close());
  EXPECT_EQ(tree.read("out.txt"), want);
}

INSTANTIATE_TEST_SUITE_P(
    Table, text_writer_sizes,
    ::testing::Values(write_case{8, {}}, write_case{8, {0, 1, 7, 8, 9, 3, 5, 100, 2}},
                      write_case{8, {8, 8, 8}}, write_case{8, {7, 1, 7, 2, 16}},
                      write_case{1, {1, 2, 0, 3}},
                      write_case{1 << 20, {5, 3 << 20, 7, (1 << 20) - 12, 1 << 20}}));

TEST(text_writer, CreateEmptiesAnExistingFile) {
  temp_tree tree;
  tree.write("out.txt", "old content that is longer");
  text_writer writer(8);
  ASSERT_TRUE(writer.create(tree.path("out.txt")));
  writer.write("new");
  ASSERT_TRUE(writer.close());
  EXPECT_EQ(tree.read("out.txt"), "new");
}

TEST(text_writer, CreateNewRefusesAnExistingFile) {
  temp_tree tree;
  tree.write("out.txt", "keep");
  text_writer writer(8);
  EXPECT_FALSE(writer.create_new(tree.path("out.txt")));
  EXPECT_EQ(tree.read("out.txt"), "keep");
  ASSERT_TRUE(writer.create_new(tree.path("fresh.txt")));
  writer.write("made");
  ASSERT_TRUE(writer.close());
  EXPECT_EQ(tree.read("fresh.txt"), "made");
}

TEST(text_writer, CreateFailsWhereNoFileCanBeMade) {
  temp_tree tree;
  text_writer writer(8);
  EXPECT_FALSE(writer.create(tree.path("no/such/dir/out.txt")));
  EXPECT_FALSE(writer.is_open());
}

// A device that refuses every write: small writes fail only when the buffer
// is flushed at close, large ones at once; close must report either.
class full_device : public ::testing::TestWithParam<size_t> {
 protected:
  void SetUp() override {
#ifdef _WIN32
    GTEST_SKIP() << "POSIX only: a device that refuses every write (/dev/full)";
#endif
    if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full";
  }
};

TEST_P(full_device, CloseReportsTheFailedWrite) {
  text_writer writer(64);
  ASSERT_TRUE(writer.create("/dev/full"));
  writer.write(std::string(GetParam(), 'x'));
  EXPECT_FALSE(writer.close());
}

TEST_P(full_device, AFailureDoesNotCarryOverToTheNextFile) {
  temp_tree tree;
  text_writer writer(64);
  ASSERT_TRUE(writer.create("/dev/full"));
  writer.write(std::string(GetParam(), 'x'));
  EXPECT_FALSE(writer.close());
  ASSERT_TRUE(writer.create(tree.path("ok.txt")));
  writer.write("fine");
  EXPECT_TRUE(writer.close());
  EXPECT_EQ(tree.read("ok.txt"), "fine");
}

INSTANTIATE_TEST_SUITE_P(WriteSizes, full_device, ::testing::Values(1, 63, 64, 65, 1000));

// Holding back: bytes that repeat the source are only counted; the first
// byte that differs, or write_held_back(), writes them after all.
struct hold_back_case {
  const char* label;
  std::vector<std::string> writes;  // in order
  bool write_held_back;             // at the end, before close
  const char* file;                 // what the output file then holds
};

class text_writer_hold_back : public ::testing::TestWithParam<hold_back_case> {};

TEST_P(text_writer_hold_back, WritesOnlyWhereTheOutputDiffers) {
  temp_tree tree;
  tree.write("in.txt", "line one\nline two\nline three\n");
  text_reader reader(8, 16);  // small blocks: the writer copies in several reads
  ASSERT_TRUE(reader.open_exact(tree.path("in.txt")));
  text_writer writer(8);
  ASSERT_TRUE(writer.create(tree.path("out.txt")));
  writer.hold_back_while_same_as(&reader);
  for (const std::string& w : GetParam().writes) {
    std::string_view line;
    ASSERT_TRUE(reader.read_line(&line, 16));
    writer.write(w);
  }
  if (GetParam().write_held_back) {
    EXPECT_TRUE(writer.write_held_back());
  }
  EXPECT_TRUE(writer.close());
  EXPECT_EQ(tree.read("out.txt"), GetParam().file);
}

INSTANTIATE_TEST_SUITE_P(
    Table, text_writer_hold_back,
    ::testing::Values(
        hold_back_case{"Same", {"line one\n", "line two\n", "line three\n"}, false, ""},
        hold_back_case{"SameWrittenAtTheEnd", {"line one\n", "line two\n"}, true,
                       "line one\nline two\n"},
        hold_back_case{"DiffersLater", {"line one\n", "line two\n", "LINE three\n"}, false,
                       "line one\nline two\nLINE three\n"},
        hold_back_case{"DiffersFirst", {"x\n", "line two\n"}, false, "x\nline two\n"},
        hold_back_case{"Shorter", {"line one\n", "line\n", "line three\n"}, false,
                       "line one\nline\nline three\n"},
        hold_back_case{"Dropped", {"line one\n", "", "line three\n"}, true,
                       "line one\nline three\n"},
        // Nothing written while the source has moved past what is held
        // back: no bytes to compare (memcmp was handed a null pointer).
        hold_back_case{"TwoDroppedAfterTheSourceMovedOn", {"line one\n", "", ""}, true,
                       "line one\n"}),
    [](const auto& info) { return std::string(info.param.label); });

// A writer that collects into memory holds back against a range of a
// file from the range's first offset: the output of one piece of a file.
TEST(text_writer, CollectsAPieceHeldBackFromItsFirstOffset) {
  temp_tree tree;
  tree.write("in.txt", "line one\nline two\nline three\n");
  text_reader whole(8, 16);
  ASSERT_TRUE(whole.open_exact(tree.path("in.txt")));
  text_reader part(8, 16);
  ASSERT_TRUE(part.open_range(whole, 9, 28));
  std::string bytes;
  text_writer writer(8);
  writer.collect_into(&bytes);
  writer.hold_back_while_same_as(&part, 9);
  std::string_view line;
  ASSERT_TRUE(part.read_line(&line, 16));
  writer.write(line);
  EXPECT_TRUE(writer.holding_back());
  EXPECT_EQ(writer.held_back_to(), 18u);
  EXPECT_TRUE(bytes.empty());
  ASSERT_TRUE(part.read_line(&line, 16));
  writer.write("LINE three\n");
  EXPECT_FALSE(writer.holding_back());
  EXPECT_TRUE(writer.flush());
  EXPECT_EQ(bytes, "line two\nLINE three\n");
}

// write_source(): what the writer holds back next is only counted; other
// bytes are copied from the source, whatever the writer held back before.
struct source_case {
  const char* label;
  bool hold_back;
  std::string before;  // written first
  uint64_t offset, n;  // then these bytes of the source
  const char* file;
  bool ok = true;  // a source too short is a failed write
};

class text_writer_source : public ::testing::TestWithParam<source_case> {};

TEST_P(text_writer_source, WritesBytesOfTheSource) {
  const source_case& c = GetParam();
  temp_tree tree;
  tree.write("in.txt", "line one\nline two\nline three\n");
  text_reader reader(8, 16);
  ASSERT_TRUE(reader.open_exact(tree.path("in.txt")));
  text_writer writer(8);
  ASSERT_TRUE(writer.create(tree.path("out.txt")));
  if (c.hold_back) writer.hold_back_while_same_as(&reader);
  writer.write(c.before);
  writer.write_source(reader, c.offset, c.n);
  EXPECT_EQ(writer.write_held_back(), c.ok);
  EXPECT_EQ(writer.close(), c.ok);
  EXPECT_EQ(tree.read("out.txt"), c.file);
}

INSTANTIATE_TEST_SUITE_P(
    Table, text_writer_source,
    ::testing::Values(
        source_case{"HeldBackNext", true, "line one\n", 9, 9, "line one\nline two\n"},
        source_case{"HeldBackElsewhere", true, "line one\n", 18, 11,
                    "line one\nline three\n"},
        source_case{"AfterADifference", true, "LINE one\n", 9, 20,
                    "LINE one\nline two\nline three\n"},
        source_case{"NotHoldingBack", false, "x", 0, 18, "xline one\nline two\n"},
        source_case{"PastTheEnd", false, "", 18, 100, "line three\n", false}),
    [](const auto& info) { return std::string(info.param.label); });

}  // namespace
