// git's base-85 and the lines of a binary patch's hunk.
#include "review/base85.h"

#include <gtest/gtest.h>

#include <zlib.h>

#include <random>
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
    append_deflated_lines(&out, c.data);
    EXPECT_EQ(out, c.lines);
  }
}

// The bytes of base-85 lines, as `git apply` reads them back.
std::string decode_lines(const std::string& text) {
  static const std::string kDigits =
      "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz!#$%&()*+-;<=>?@^_`{|}~";
  std::string bytes;
  for (size_t at = 0; at < text.size();) {
    const size_t end = text.find('\n', at);
    const char n = text[at];
    const size_t size = n <= 'Z' ? n - 'A' + 1 : n - 'a' + 27;
    std::string line;
    for (size_t g = at + 1; g + 5 <= end; g += 5) {
      uint32_t group = 0;
      for (size_t i = 0; i < 5; ++i) group = group * 85 + kDigits.find(text[g + i]);
      for (int shift = 24; shift >= 0; shift -= 8) line.push_back(static_cast<char>(group >> shift));
    }
    bytes += line.substr(0, size);
    at = end + 1;
  }
  return bytes;
}

// Deflated output passes a buffer a few kilobytes long: lines stay whole
// across its refills, and the bytes inflate to the data.
TEST(Base85, DeflatedLinesInflateToTheData) {
  std::mt19937 rng(7);
  for (size_t size : {size_t{0}, size_t{1}, size_t{52}, size_t{16639}, size_t{16640},
                      size_t{16641}, size_t{300000}}) {
    std::string data;
    for (size_t i = 0; i < size; ++i) data.push_back(static_cast<char>(rng()));
    std::string text;
    append_deflated_lines(&text, data);
    const std::string deflated = decode_lines(text);
    for (size_t at = 0, line = 0; at < text.size(); ++line) {
      const size_t end = text.find('\n', at);
      if (end + 1 < text.size()) {
        EXPECT_EQ(text[at], 'z') << "line " << line << " of " << size;
      }
      at = end + 1;
    }
    std::string inflated(size + 1, '\0');
    uLongf got = inflated.size();
    ASSERT_EQ(uncompress(reinterpret_cast<Bytef*>(inflated.data()), &got,
                         reinterpret_cast<const Bytef*>(deflated.data()), deflated.size()),
              Z_OK)
        << size;
    inflated.resize(got);
    EXPECT_EQ(inflated, data) << size;
  }
}

}  // namespace
