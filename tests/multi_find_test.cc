// Looking for many strings at once, against a search for each string alone.
#include "match/multi_find.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <utility>

namespace {

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(ascii_lower(static_cast<unsigned char>(c)));
  return s;
}

// Every (start, string) pair, by brute force.
std::set<std::pair<size_t, uint32_t>> every_occurrence(
    const std::string& hay, const std::vector<multi_finder::pattern>& patterns) {
  std::set<std::pair<size_t, uint32_t>> all;
  for (uint32_t k = 0; k < patterns.size(); ++k) {
    std::string needle(patterns[k].text);
    if (needle.empty()) continue;
    std::string text = patterns[k].ignore_case ? lower(hay) : hay;
    if (patterns[k].ignore_case) needle = lower(needle);
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1))
      all.insert({at, k});
  }
  return all;
}

// Random texts over a small alphabet, with the strings planted in both
// cases, for every way the finder can work: one string, a few (tested two
// bytes at a time), many (hashed at every, every second or every fourth
// position), with strings of one to three characters among them or not.
TEST(MultiFinder, FindsWhatEachStringAloneFinds) {
  std::mt19937 rng(1216);
  auto pick = [&](size_t n) { return static_cast<size_t>(rng() % n); };
  const std::string alphabet = "abAB_[]-> \n\r\"x";
  for (int round = 0; round < 1500; ++round) {
    const size_t counts[] = {1, 2, 3, 5, 8, 16, 17, 40, 200};
    const size_t count = counts[pick(std::size(counts))];
    const bool short_ones = pick(3) == 0;
    // Longer strings let the hashed scan take wider windows and look at
    // every second or fourth position only.
    const size_t least[] = {2, 5, 7, 8, 9, 11};
    const size_t shortest = least[pick(std::size(least))];
    std::vector<std::string> texts;
    for (size_t k = 0; k < count; ++k) {
      size_t length = short_ones && pick(4) == 0 ? 1 + pick(3)
                                                 : shortest + pick(pick(8) == 0 ? 80 : 9);
      std::string s;
      for (size_t i = 0; i < length; ++i) s += alphabet[pick(alphabet.size())];
      if (pick(40) == 0) s.clear();  // never found
      texts.push_back(s);
    }
    std::vector<multi_finder::pattern> patterns;
    for (const std::string& t : texts) patterns.push_back({t, pick(3) == 0});
    multi_finder finder(patterns);

    for (int text_round = 0; text_round < 4; ++text_round) {
      size_t length = pick(10) == 0 ? 1000 + pick(5000) : pick(300);
      std::string hay;
      for (size_t i = 0; i < length; ++i) hay += alphabet[pick(alphabet.size())];
      for (int plant = static_cast<int>(pick(6)); plant > 0 && !texts.empty(); --plant) {
        std::string s = texts[pick(texts.size())];
        if (s.size() > hay.size()) continue;
        if (pick(2)) s = lower(s);
        hay.replace(pick(hay.size() - s.size() + 1), s.size(), s);
      }
      auto expected = every_occurrence(hay, patterns);
      std::vector<multi_match> found;
      finder.find_all(hay, &found);
      std::set<std::pair<size_t, uint32_t>> got;
      for (const multi_match& m : found) got.insert({m.at, m.pattern});
      SCOPED_TRACE("round " + std::to_string(round) + ", " + std::to_string(count) +
                   " strings, text of " + std::to_string(hay.size()));
      EXPECT_EQ(got, expected);
      EXPECT_EQ(found.size(), got.size()) << "an occurrence reported twice";
      size_t leftmost = expected.empty() ? std::string_view::npos : expected.begin()->first;
      EXPECT_EQ(finder.find(hay), leftmost);
      // A text that ends inside an occurrence does not hold it.
      if (!expected.empty()) {
        size_t cut = expected.begin()->first + 1;
        std::string head = hay.substr(0, cut);
        auto in_head = every_occurrence(head, patterns);
        EXPECT_EQ(finder.find(head),
                  in_head.empty() ? std::string_view::npos : in_head.begin()->first);
      }
    }
  }
}

// Strings that repeat themselves over texts that almost hold them, alone,
// a few and many: candidates agree for long before they fail, occurrences
// overlap, and the strings whose comparisons cost too much are handed over
// to linear_finder part way. Every occurrence is still found once.
TEST(MultiFinder, RepetitiveStringsAgreeWithBruteForce) {
  std::mt19937 rng(1217);
  auto pick = [&](size_t n) { return static_cast<size_t>(rng() % n); };
  const std::string alphabet = "aAb";
  for (int round = 0; round < 300; ++round) {
    const size_t counts[] = {1, 3, 20};
    const size_t count = counts[pick(std::size(counts))];
    std::vector<std::string> texts;
    for (size_t k = 0; k < count; ++k) {
      std::string unit;
      for (size_t i = 1 + pick(2); i > 0; --i) unit += alphabet[pick(2)];
      std::string s;
      const size_t length = (k % 5 == 0 ? 1 : 4) + pick(pick(4) == 0 ? 300 : 30);
      while (s.size() < length) s += unit;
      s.resize(length);
      if (pick(2)) s.back() = 'b';
      texts.push_back(s);
    }
    std::vector<multi_finder::pattern> patterns;
    for (const std::string& t : texts) patterns.push_back({t, pick(2) == 0});
    multi_finder finder(patterns);
    std::string hay;
    const size_t length = pick(6000);
    while (hay.size() < length) hay += pick(20) == 0 ? 'b' : alphabet[pick(2)];
    if (pick(2)) hay = std::string(length, 'a');
    auto expected = every_occurrence(hay, patterns);
    std::vector<multi_match> found;
    finder.find_all(hay, &found);
    std::set<std::pair<size_t, uint32_t>> got;
    for (const multi_match& m : found) got.insert({m.at, m.pattern});
    SCOPED_TRACE("round " + std::to_string(round));
    EXPECT_EQ(got, expected);
    EXPECT_EQ(found.size(), got.size()) << "an occurrence reported twice";
    EXPECT_EQ(finder.find(hay), expected.empty() ? std::string_view::npos : expected.begin()->first);
  }
}

// "aaa...a" of 3,000 characters in 2 MB of 'a', alone and among others:
// two million overlapping occurrences, which cost 3,000 comparisons each
// when every one was confirmed whole (minutes). Linear now.
TEST(MultiFinder, OverlappingOccurrencesOfALongStringCostNoMoreThanTheText) {
  const std::string needle(3000, 'a');
  const std::string hay(2000000, 'a');
  std::vector<std::string> others;
  for (int i = 0; i < 20; ++i) others.push_back("absent_" + std::to_string(i));
  for (size_t count : {size_t{1}, size_t{3}, size_t{21}}) {
    std::vector<multi_finder::pattern> patterns = {{needle, count != 3}};
    for (size_t k = 1; k < count; ++k) patterns.push_back({others[k - 1], false});
    multi_finder finder(patterns);
    std::vector<multi_match> found;
    finder.find_all(hay, &found);
    ASSERT_EQ(found.size(), hay.size() - needle.size() + 1) << count << " strings";
    std::sort(found.begin(), found.end(),
              [](const multi_match& a, const multi_match& b) { return a.at < b.at; });
    EXPECT_EQ(found.front().at, 0u);
    EXPECT_EQ(found.back().at, hay.size() - needle.size());
    EXPECT_EQ(finder.find(hay), 0u);
    // And a string that fails at its last character everywhere (the
    // finder keeps views of its strings: they must outlive it).
    const std::string failing_needle = needle + "b";
    patterns[0] = {failing_needle, true};
    multi_finder failing(patterns);
    found.clear();
    failing.find_all(hay, &found);
    EXPECT_TRUE(found.empty());
    EXPECT_EQ(failing.find(hay), std::string_view::npos);
  }
}

// The vector scan copies the end of a text where it can load whole vectors
// and pads it with NUL bytes: strings that hold NUL bytes or end in them
// must not be found in the padding (they were, past the end of the text).
TEST(MultiFinder, StringsWithNulBytesAreNotFoundPastTheEnd) {
  using namespace std::string_literals;
  const std::vector<std::string> texts = {"\0"s, "x\0"s, "\n\0\0"s, "ab"s, "\0a"s};
  for (size_t count : {size_t{2}, size_t{3}, texts.size()}) {
    std::vector<multi_finder::pattern> patterns;
    for (size_t k = 0; k < count; ++k) patterns.push_back({texts[k], false});
    multi_finder finder(patterns);
    for (size_t length : {size_t{127}, size_t{130}, size_t{200}, size_t{1000}}) {
      for (const std::string& tail : {""s, "x"s, "\n"s, "\0"s, "x\0"s}) {
        std::string hay(length, 'y');
        hay.replace(hay.size() - tail.size(), tail.size(), tail);
        auto expected = every_occurrence(hay, patterns);
        std::vector<multi_match> found;
        finder.find_all(hay, &found);
        std::set<std::pair<size_t, uint32_t>> got;
        for (const multi_match& m : found) got.insert({m.at, m.pattern});
        EXPECT_EQ(got, expected) << count << " strings, " << length << " bytes";
        EXPECT_EQ(finder.find(hay),
                  expected.empty() ? std::string_view::npos : expected.begin()->first);
      }
    }
  }
}

// What scan_lines records, by brute force: every line feed, every
// occurrence by its start, and whether a NUL byte stands in the text.
void expect_scan_record(multi_finder& finder, const std::string& hay,
                        const std::vector<multi_finder::pattern>& patterns) {
  scan_record record;
  finder.scan_lines(hay, &record);
  ASSERT_EQ(record.size, hay.size());
  // Every line feed, each found from before it and from after it.
  size_t previous = scan_record::npos;
  for (size_t i = 0; i <= hay.size(); ++i) {
    if (i < hay.size() && hay[i] == '\n') {
      ASSERT_EQ(record.next_feed(previous == scan_record::npos ? 0 : previous + 1, hay.size()), i);
      ASSERT_EQ(record.last_feed(0, i + 1), i);
      previous = i;
    }
  }
  EXPECT_EQ(record.next_feed(previous == scan_record::npos ? 0 : previous + 1, hay.size()),
            scan_record::npos);
  EXPECT_EQ(record.last_feed(0, hay.size()), previous);
  auto expected = every_occurrence(hay, patterns);
  std::set<std::pair<size_t, uint32_t>> got;
  for (size_t i = 0; i < record.hits.size(); ++i) {
    got.insert({record.hits[i].at, record.hits[i].pattern});
    if (i > 0) {
      EXPECT_LE(record.hits[i - 1].at, record.hits[i].at) << "out of order";
    }
  }
  EXPECT_EQ(got, expected);
  EXPECT_EQ(record.hits.size(), got.size()) << "an occurrence recorded twice";
  EXPECT_EQ(record.has_nul, hay.find('\0') != std::string::npos);
}

// The record's search for line feeds, from every start to every end, with
// feeds on and beside the edges of its words.
TEST(ScanRecord, FindsTheLineFeedsOfAnyRange) {
  const std::vector<size_t> feeds = {0, 1, 63, 64, 127, 128, 191, 200, 255};
  for (size_t size : {size_t{0}, size_t{1}, size_t{64}, size_t{201}, size_t{256}}) {
    std::string text(size, 'x');
    std::vector<bool> is_feed(size, false);
    for (size_t f : feeds) {
      if (f >= size) continue;
      text[f] = '\n';
      is_feed[f] = true;
    }
    scan_record record;
    record.start(text.data(), size);
    for (size_t from = 0; from <= size; ++from) {
      for (size_t to = from; to <= size; ++to) {
        size_t first = scan_record::npos, last = scan_record::npos;
        for (size_t i = from; i < to; ++i) {
          if (!is_feed[i]) continue;
          if (first == scan_record::npos) first = i;
          last = i;
        }
        ASSERT_EQ(record.next_feed(from, to), first) << size << ": " << from << ".." << to;
        ASSERT_EQ(record.last_feed(from, to), last) << size << ": " << from << ".." << to;
      }
    }
  }
}

// Once the text a record was made of moves on (the reader's buffer), the
// line feeds not yet found are found in the bytes where they now stand:
// some words asked for before the move, the rest after it, every search
// from the offset of the move on.
TEST(ScanRecord, FindsTheLineFeedsWhereTheTextMovedTo) {
  std::mt19937 rng(1220);
  for (size_t size : {size_t{1}, size_t{63}, size_t{64}, size_t{130}, size_t{700}}) {
    for (size_t moved_at : {size_t{0}, size_t{1}, size_t{63}, size_t{64}, size_t{100}}) {
      if (moved_at > size) continue;
      std::string text(size, 'x');
      for (char& c : text)
        if (rng() % 5 == 0) c = '\n';
      std::string buffer = text;
      scan_record record;
      record.start(buffer.data(), size);
      for (size_t probe = 0; probe < size; probe += 150) record.next_feed(probe, probe + 1);
      const std::string moved = text.substr(moved_at);
      buffer.assign(size, '\n');  // what the old buffer holds now
      record.move_text(moved.data(), moved_at);
      for (size_t from = moved_at; from <= size; ++from) {
        for (size_t to = from; to <= size; to += 7) {
          const size_t first = text.substr(from, to - from).find('\n');
          const size_t last = text.substr(from, to - from).rfind('\n');
          ASSERT_EQ(record.next_feed(from, to), first == std::string::npos ? first : from + first)
              << size << " moved at " << moved_at << ": " << from << ".." << to;
          ASSERT_EQ(record.last_feed(from, to), last == std::string::npos ? last : from + last)
              << size << " moved at " << moved_at << ": " << from << ".." << to;
        }
      }
    }
  }
}

// One pass finds the line ends and the occurrences together, for one
// string, for two to sixteen (the vector scan), and for more (hashed, the
// line ends apart), over texts of many short lines, long ones, NUL bytes at
// any place and the strings planted densely in both cases; and where a
// repetitive string's comparisons cost too much (the scan gives up, and the
// occurrences come from find_all).
TEST(MultiFinder, ScanLinesRecordsEveryLineEndAndOccurrence) {
  using namespace std::string_literals;
  std::mt19937 rng(1219);
  auto pick = [&](size_t n) { return static_cast<size_t>(rng() % n); };
  const std::string alphabet = "abAB_ \n\n\r\0x"s;
  for (int round = 0; round < 1200; ++round) {
    const size_t counts[] = {1, 1, 2, 3, 5, 8, 16, 17, 40};
    const size_t count = counts[pick(std::size(counts))];
    std::vector<std::string> texts;
    for (size_t k = 0; k < count; ++k) {
      std::string s;
      const size_t length = pick(4) == 0 ? 1 + pick(3) : 2 + pick(pick(8) == 0 ? 70 : 9);
      for (size_t i = 0; i < length; ++i) s += alphabet[pick(alphabet.size())];
      texts.push_back(s);
    }
    if (pick(10) == 0) texts[0] = std::string(40 + pick(100), 'a');  // repetitive
    std::vector<multi_finder::pattern> patterns;
    for (const std::string& t : texts) patterns.push_back({t, pick(3) == 0});
    multi_finder finder(patterns);
    for (int text_round = 0; text_round < 3; ++text_round) {
      const size_t length = pick(8) == 0 ? 2000 + pick(20000) : pick(400);
      std::string hay;
      if (pick(12) == 0) {
        hay = std::string(length, 'a');
      } else {
        for (size_t i = 0; i < length; ++i) hay += alphabet[pick(alphabet.size())];
      }
      for (size_t plant = pick(40); plant > 0; --plant) {
        std::string s = texts[pick(texts.size())];
        if (s.size() > hay.size()) continue;
        if (pick(2)) s = lower(s);
        hay.replace(pick(hay.size() - s.size() + 1), s.size(), s);
      }
      SCOPED_TRACE("round " + std::to_string(round) + ", " + std::to_string(count) +
                   " strings, text of " + std::to_string(hay.size()));
      expect_scan_record(finder, hay, patterns);
    }
  }
}

// Copies share the tables of the finder they were made from and search at
// the same time on several threads, each with its own scan state; every
// string met in one search (more than the first room for their budgets)
// is found.
TEST(MultiFinder, CopiesSearchAtOnceOnThreads) {
  std::mt19937 rng(1219);
  // Eight to sixteen characters: the hashed scan looks at every position,
  // every second or every fourth, as the shortest allows.
  for (size_t shortest : {8, 9, 11}) {
    std::vector<std::string> texts;
    for (size_t k = 0; k < 3000; ++k) {
      std::string s;
      for (size_t i = 0; i < shortest + rng() % 6; ++i) s += static_cast<char>('a' + rng() % 26);
      texts.push_back(s);
    }
    std::vector<multi_finder::pattern> patterns;
    for (size_t k = 0; k < texts.size(); ++k) patterns.push_back({texts[k], k % 5 == 0});
    const multi_finder made(patterns);
    std::vector<std::string> hays(4);
    for (size_t w = 0; w < hays.size(); ++w) {
      for (size_t k = w; k < texts.size(); k += 7) hays[w] += texts[k] + (k % 3 ? " " : "");
      hays[w] += std::string(w * 13, '.');  // ends of every length past the vectors
    }
    std::vector<std::set<std::pair<size_t, uint32_t>>> got(hays.size());
    std::vector<size_t> first(hays.size());
    std::vector<std::thread> workers;
    for (size_t w = 0; w < hays.size(); ++w) {
      workers.emplace_back([&, w] {
        multi_finder mine = made;
        std::vector<multi_match> found;
        mine.find_all(hays[w], &found);
        for (const multi_match& m : found) got[w].insert({m.at, m.pattern});
        first[w] = mine.find(hays[w]);
      });
    }
    for (std::thread& t : workers) t.join();
    for (size_t w = 0; w < hays.size(); ++w) {
      SCOPED_TRACE("shortest " + std::to_string(shortest) + ", text " + std::to_string(w));
      const auto expected = every_occurrence(hays[w], patterns);
      EXPECT_GT(expected.size(), 400u);
      EXPECT_EQ(got[w], expected);
      EXPECT_EQ(first[w], expected.empty() ? std::string_view::npos : expected.begin()->first);
    }
  }
}

TEST(MultiFinder, NothingToFind) {
  multi_finder none;
  EXPECT_EQ(none.find("abc"), std::string_view::npos);
  multi_finder empty_strings({{"", false}, {"", true}});
  EXPECT_EQ(empty_strings.find("abc"), std::string_view::npos);
  std::vector<multi_match> found;
  empty_strings.find_all("abc", &found);
  EXPECT_TRUE(found.empty());
}

// A text of many kilobytes with one occurrence near its end: the scan finds
// it from any start, whichever way it works.
TEST(MultiFinder, FindsAnOccurrenceFarIntoALongText) {
  std::vector<std::string> texts = {"retry_count", "cfg.timeout", "items[idx]", "p->next"};
  for (int i = 0; i < 40; ++i) texts.push_back("absent_name_v" + std::to_string(i));
  for (size_t count : {size_t{1}, size_t{4}, texts.size()}) {
    std::vector<multi_finder::pattern> patterns;
    for (size_t k = 0; k < count; ++k) patterns.push_back({texts[k], k % 2 == 1});
    multi_finder finder(patterns);
    std::string hay(100000, 'x');
    for (size_t i = 0; i < hay.size(); i += 61) hay[i] = '\n';
    const size_t at = 99000;
    hay.replace(at, 11, "CFG.TIMEOUT");  // found by the second string, which ignores case
    hay.replace(at + 20, 11, "retry_count");
    for (size_t from : {size_t{0}, size_t{98000}, at, at + 1}) {
      const size_t expected = count > 1 && from <= at ? at : at + 20;
      EXPECT_EQ(finder.find(std::string_view(hay).substr(from)) + from, expected)
          << count << " strings from " << from;
    }
  }
}

}  // namespace
