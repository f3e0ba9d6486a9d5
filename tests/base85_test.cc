// git's base-85 and the lines of a binary patch's hunk.
#include "review/base85.h"

#include <gtest/gtest.h>

#include <string>

#include "review/binary_patch.h"

namespace {

TEST(Base85, EncodesGroupsOfFourBytes) {
  struct {
    std::string bytes;
    const char* text;
  } cases[] = {
      {"", ""},
      {std::string("\0", 1), "00000"},  // a short group is padded with zeros
      {std::string(4, '\0'), "00000"},
      {"\xff\xff\xff\xff", "|NsC0"},
      {"abc", "VPazd"},
      {"hello world", "Xk~0{Zy<MXa%^M("},
      {"\xfa\xfb\xfc\xfd\xfe\xff", "`uqI-{{H{~"},
      {std::string("\x78\x01\x03\x00\x00\x00\x00\x01", 8), "cmV?d00001"},
  };
  for (const auto& c : cases) {
    std::string out = "kept";
    append_base85(&out, c.bytes);
    EXPECT_EQ(out, std::string("kept") + c.text) << c.text;
  }
}

// A line holds up to 52 bytes; its first character says how many. Since 52
// is a multiple of four, only the last line's last group is padded.
TEST(Base85, LinesOfUpTo52Bytes) {
  struct {
    size_t size;
    std::string lengths;  // each line's length character
  } cases[] = {{0, ""},  {1, "A"},   {26, "Z"},    {27, "a"},
               {52, "z"}, {53, "zA"}, {104, "zz"}, {130, "zzZ"}};
  for (const auto& c : cases) {
    std::string data;
    for (size_t i = 0; i < c.size; ++i) data.push_back(static_cast<char>(i * 13 + 5));
    std::string out;
    append_base85_lines(&out, data);
    std::string lengths, bodies;
    for (size_t at = 0; at < out.size();) {
      const size_t end = out.find('\n', at);
      ASSERT_NE(end, std::string::npos) << out;
      lengths.push_back(out[at]);
      bodies.append(out, at + 1, end - at - 1);
      at = end + 1;
    }
    std::string whole;
    append_base85(&whole, data);
    EXPECT_EQ(lengths, c.lengths) << c.size << " bytes";
    EXPECT_EQ(bodies, whole) << c.size << " bytes";
  }
}

// Deflated and written as git writes them in `git diff --binary`.
TEST(Base85, DeflatedLinesAsGitWritesThem) {
  struct {
    std::string data;
    const char* lines;
  } cases[] = {
      {"", "HcmV?d00001\n"},
      {std::string("beta\0x\n", 7), "OcmYdFElFgk-~s>%)dC*?\n"},
      {std::string("alpha\0x\n", 8), "PcmYeyDac4<sNezs4JrbO\n"},
      {std::string("q\0", 2), "JcmXS90002w0CE5T\n"},
  };
  for (const auto& c : cases) {
    std::string out;
    append_base85_lines(&out, deflate_bytes(c.data));
    EXPECT_EQ(out, c.lines);
  }
}

}  // namespace
