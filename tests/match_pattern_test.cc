// Patterns on their own: compiling, finding from a position, the strings a
// pattern needs, and replacements with group references.
#include "match/pattern.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

// Every match of `p` in `text` from the start on, as the line pass steps:
// after an empty match one byte on (the texts here are ASCII).
std::vector<std::string> all_matches(const pattern& p, const std::string& text) {
  // The matches are copied into strings, so the result may outlive `text`, which several callers
  // pass as a temporary.
  std::vector<std::string> found;
  size_t from = 0;
  std::string_view span;
  // `from == text.size()` is still a place to search, since an empty match can stand at the end:
  // `x*` over "abc" matches at 0, 1, 2 and 3, and the loop stops with `from` at 4.
  while (from <= text.size() && p.find(text, from, &span, 1)) {
    found.emplace_back(span);
    // The span points into `text`, so pointer subtraction gives its offset.
    const size_t at = static_cast<size_t>(span.data() - text.data());
    // Without the extra byte after an empty match, `from` would stay where it is and the loop
    // would not end.
    from = span.empty() ? at + 1 : at + span.size();
  }
  return found;
}

TEST(Pattern, FindsLeftmostFirstFromAPositionWithTheTextBeforeAsContext) {
  const pattern word("\\bab", false);
  ASSERT_TRUE(word.ok()) << word.error();
  // The `ab` at offset 4 is left out because the `c` before it denies the word boundary; those at
  // 0 and 7 remain.
  EXPECT_EQ(all_matches(word, "ab cab ab"), (std::vector<std::string>{"ab", "ab"}));
  std::string_view span;
  // From inside "cab", `\b` sees the `c` before.
  const std::string text = "ab cab ab";
  // The search starts at the `a` inside "cab". A `find` that took `from` as the start of the text
  // would report 4 here instead of 7.
  ASSERT_TRUE(word.find(text, 4, &span, 1));
  EXPECT_EQ(static_cast<size_t>(span.data() - text.data()), 7u);
  // `^` holds at the start of the whole text, not at `from`, so a search from 1 has nothing to
  // find.
  const pattern anchored("^a", false);
  EXPECT_FALSE(anchored.find(text, 1, &span, 1));
  // The first alternative that fits wins over a longer one: `a` is taken at 0, the `b` at 1 is
  // passed over, and `a` is taken again at 2.
  EXPECT_EQ(all_matches(pattern("a|ab", false), "abab"), (std::vector<std::string>{"a", "a"}));
  EXPECT_EQ(all_matches(pattern("x*", false), "abc"),
            (std::vector<std::string>{"", "", "", ""}));
}

TEST(Pattern, GroupsNamedBothWaysAndMatchAt) {
  const pattern p("(?<last>\\w+), (?P<first>\\w+)", false);
  ASSERT_TRUE(p.ok()) << p.error();
  EXPECT_EQ(p.groups(), 2);
  EXPECT_EQ(p.group_number("last"), 1);
  EXPECT_EQ(p.group_number("first"), 2);
  // An unknown name gives -1, which cannot be mistaken for a group number or for 0, the whole
  // match.
  EXPECT_EQ(p.group_number("middle"), -1);
  const std::string text = "x Smith, John";
  // One span for the whole match and one for each of the two groups.
  std::string_view spans[3];
  ASSERT_TRUE(p.match_at(text, 2, spans, 3));
  EXPECT_EQ(spans[0], "Smith, John");
  EXPECT_EQ(spans[1], "Smith");
  EXPECT_EQ(spans[2], "John");
  // `match_at` does not search onward: offset 1 is the blank, so it fails although a match begins
  // at 2.
  EXPECT_FALSE(p.match_at(text, 1, spans, 3));
  // In a class or escaped, `(?<` is not a group.
  EXPECT_TRUE(pattern("[(?<a>]", false).ok());
  // Here `\(?` is an optional literal parenthesis and `<a>` is plain text, so a scan for `(?<`
  // that overlooked the backslash would count a group wrongly.
  EXPECT_EQ(pattern("\\(?<a>", false).groups(), 0);
}

// A group name in `(?<name>...)` is taken exactly as in `(?P<name>...)`,
// and REPLACE refers to it as $name and ${name}; a name the matcher refuses
// is reported as written.
struct group_name_case {
  // Becomes the last part of the test's name, so it must be unique in the suite and hold only
  // characters that GoogleTest allows there.
  const char* label;
  const char* name;
  bool taken;
};

class GroupName : public testing::TestWithParam<group_name_case> {};

// Builds the same pattern with both spellings of the group. The two must agree on whether the name
// is taken; for a name that is taken, the group is then found by number and through replacement
// references.
TEST_P(GroupName, BothFormsTakeWhatTheMatcherTakes) {
  const std::string name = GetParam().name;
  const pattern angle("(?<" + name + ">b)c", false);
  const pattern perl("(?P<" + name + ">b)c", false);
  EXPECT_EQ(angle.ok(), GetParam().taken) << angle.error();
  EXPECT_EQ(perl.ok(), GetParam().taken) << perl.error();
  if (!GetParam().taken) {
    // The message must quote the `(?<` spelling, the one given to `angle`, and not the `(?P<`
    // form.
    EXPECT_EQ(angle.error(), "invalid named capture group: (?<" + name + "> (at offset 0)");
    return;
  }
  EXPECT_EQ(angle.group_number(name), 1);
  // The match is "bc" at offset 1 and group 1 is "b", so a reference that wrongly gave the whole
  // match would show as "bc!".
  const std::string text = "abc";
  std::string_view spans[2];
  ASSERT_TRUE(angle.find(text, 0, spans, 2));
  // After `$`, an ASCII digit starts a group number, and a bare name is a
  // run of ASCII letters, digits and `_`: a name beyond ASCII goes in braces.
  const bool bare = std::all_of(name.begin(), name.end(), [](char c) {
    // The bytes of a character beyond ASCII fall outside these ranges, whether `char` is signed or
    // not, so such a name is not bare.
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || (c >= '0' && c <= '9');
  }) && !(name[0] >= '0' && name[0] <= '9');
  // The `!` cannot belong to a bare name and so ends the `$name` form; it must come through to the
  // output unchanged.
  for (const std::string& reference : {"$" + name + "!", "${" + name + "}!"}) {
    // The unbraced form is skipped for names that it cannot express: `$1a!` would be group 1
    // followed by "a!", not the group named `1a`.
    if (!bare && reference[1] != '{') continue;
    replacement r(reference);
    // An empty string from `resolve` means that the references fit the pattern. It comes before
    // `expand`, which is given only the spans and not the pattern.
    ASSERT_EQ(r.resolve(angle), "") << reference;
    std::string out;
    r.expand(spans, &out);
    EXPECT_EQ(out, "b!") << reference;
  }
}

// Names are given as UTF-8 bytes. Where a `b` follows a hex escape the literal is split in two,
// because `b` is itself a hex digit and would be read as part of the escape. The prefix `Names`
// keeps this suite apart from the plain `GroupName` test below, which does not use the fixture.
INSTANTIATE_TEST_SUITE_P(
    Names, GroupName,
    testing::Values(group_name_case{"Ascii", "word_1", true},
                    group_name_case{"Underscore", "_", true},
                    group_name_case{"LeadingDigit", "1a", true},
                    group_name_case{"Chinese", "\xE4\xB8\xAD\xE6\x96\x87", true},  // 中文
                    group_name_case{"Accented", "\xC3\xA9", true},                    // é
                    group_name_case{"Greek", "\xCE\xB1\xCE\xB2", true},             // αβ
                    group_name_case{"CombiningMark", "a\xCC\x81", true},              // a + acute
                    group_name_case{"ArabicIndicDigit", "\xD9\xA3", true},            // ٣
                    group_name_case{"LetterNumber", "\xE2\x85\xAB", true},           // Ⅻ
                    group_name_case{"Connector", "a\xE2\x80\xBF" "b", true},            // a‿b
                    group_name_case{"Supplementary", "\xF0\x90\x90\x80", true},     // 𐐀
                    group_name_case{"Blank", "a b", false},
                    group_name_case{"Hyphen", "a-b", false},
                    group_name_case{"MiddleDot", "a\xC2\xB7" "b", false},                // a·b
                    group_name_case{"Joiner", "\xE2\x80\x8D", false},                // ZWJ
                    group_name_case{"Currency", "\xE2\x82\xAC", false},              // €
                    group_name_case{"Empty", "", false}),
    [](const testing::TestParamInfo<group_name_case>& info) { return info.param.label; });

// Over every character: `(?<c>...)` is taken exactly where `(?P<c>...)` is,
// and $c and ${c} refer to the group wherever it is (but for the ASCII
// digits, which make group numbers).
TEST(GroupName, EveryCharacterAsInThePerlForm) {
  // Encodes one character as UTF-8: the lead byte holds the length and the top bits, and the bytes
  // after it hold six bits each. U+00E9 gives 0xC0 | 3 = C3 and 0x80 | 0x29 = A9.
  auto utf8 = [](char32_t c) {
    std::string s;
    if (c < 0x80) {
      s += static_cast<char>(c);
    } else if (c < 0x800) {
      s += static_cast<char>(0xC0 | (c >> 6));
      s += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      // U+20AC, for example, becomes E2 82 AC.
      s += static_cast<char>(0xE0 | (c >> 12));
      s += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      s += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      // U+10400, for example, becomes F0 90 90 80.
      s += static_cast<char>(0xF0 | (c >> 18));
      s += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      s += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      s += static_cast<char>(0x80 | (c & 0x3F));
    }
    return s;
  };
  int taken = 0;
  // Every character to U+3000, then one in 61 (a prime: every block is met).
  for (char32_t c = 1; c <= 0x10FFFF; c += c < 0x3000 ? 1 : 61) {
    // Surrogates are not characters of their own and have no valid UTF-8 form.
    if (c >= 0xD800 && c <= 0xDFFF) continue;
    const std::string name = utf8(c);
    if (name == ">" || name == "\\") continue;  // would close or escape the probe
    const pattern angle("(?<" + name + ">)", false);
    const bool perl = pattern("(?P<" + name + ">)", false).ok();
    ASSERT_EQ(angle.ok(), perl) << "U+" << std::hex << static_cast<uint32_t>(c);
    if (!perl) continue;
    ++taken;
    // `${7}` would ask for group 7, while the pattern has one group.
    if (c >= '0' && c <= '9') continue;
    for (const std::string& reference : {"${" + name + "}"}) {
      replacement r(reference);
      ASSERT_EQ(r.resolve(angle), "") << reference;
      // Span 0 is the whole match and span 1 the named group, so a reference to group 1 needs two.
      ASSERT_EQ(r.spans_needed(), 2) << reference;
    }
  }
  // Guards against an empty success: if both forms refused every name, the comparisons above would
  // all agree.
  EXPECT_GT(taken, 1000);
}

TEST(Pattern, UnicodeCaseFoldingAndWholeCharacters) {
  const std::string text = "\xC3\x84PFEL h\xC3\xA9llo";  // ÄPFEL héllo
  std::string_view span;
  // Ä is C3 84 and ä is C3 A4, so folding has to work on characters; folding ASCII letters alone
  // would miss this match.
  EXPECT_TRUE(pattern("\xC3\xA4pfel", true).find(text, 0, &span, 1));
  EXPECT_FALSE(pattern("\xC3\xA4pfel", false).find(text, 0, &span, 1));
  // The dot must take both bytes of é, since a dot that took one byte would meet A9 where `l` is
  // expected.
  ASSERT_TRUE(pattern("h.llo", false).find(text, 0, &span, 1));
  EXPECT_EQ(span, "h\xC3\xA9llo");
}

TEST(Pattern, NeverMatchesAnywhere) {
  const pattern never = pattern::never();
  ASSERT_TRUE(never.ok()) << never.error();
  std::string_view span;
  // The texts include the empty one, a byte that is not valid UTF-8, and a lone NUL, which has to
  // be built with a count because a literal would end at it.
  for (const std::string& text :
       std::vector<std::string>{"", "abc", "\xC3\xA9\xFF\n", std::string(1, '\0')}) {
    EXPECT_FALSE(never.find(text, 0, &span, 1)) << text;
    EXPECT_FALSE(never.match_at(text, 0, &span, 1)) << text;
  }
}

struct error_case {
  const char* label;
  const char* text;
  const char* reason;  // a part of the reason given
};

class PatternError : public testing::TestWithParam<error_case> {};

// Looks for the reason as a part of the message, so a case may give just the words or the offset
// that matter to it.
TEST_P(PatternError, SaysWhy) {
  const pattern p(GetParam().text, false);
  EXPECT_FALSE(p.ok());
  EXPECT_NE(p.error().find(GetParam().reason), std::string::npos) << p.error();
}

// Offsets count bytes from the start of the pattern: in `(a)\1` the group fills 0 to 2, so the
// back-reference is at 3, and in `[z-a]` the range starts after the bracket, at 1. The look-behind
// cases share their opening `(?<` with named groups and must not be reported as bad group names.
INSTANTIATE_TEST_SUITE_P(
    Patterns, PatternError,
    testing::Values(
        error_case{"Unclosed", "foo(", "missing ): foo( (at offset 0)"},
        error_case{"BackReference", "(a)\\1",
                   "(at offset 3); back-references cannot be matched in linear time"},
        error_case{"LookAhead", "a(?=b)", "(at offset 1); look-around cannot be matched"},
        error_case{"LookBehind", "(?<=a)b", "look-around cannot be matched in linear time"},
        error_case{"NegativeLookBehind", "(?<!a)b", "look-around cannot"},
        error_case{"BadRange", "[z-a]", "(at offset 1)"},
        error_case{"TooLarge", "\\pL{1000}\\pL{1000}\\pL{1000}\\pL{1000}\\pL{1000}\\pL{1000}",
                   "pattern too large"}),
    [](const testing::TestParamInfo<error_case>& info) { return info.param.label; });

struct needs_case {
  const char* label;
  const char* text;
  bool ignore_case;
  std::vector<std::string> needed;  // sorted; empty: every line may hold a match
  // Defaults to false, so that a case names it only where the search is made with case.
  bool with_case = false;           // the strings are looked for with case
};

class PatternNeeds : public testing::TestWithParam<needs_case> {};

TEST_P(PatternNeeds, StringsEveryMatchNeeds) {
  const pattern p(GetParam().text, GetParam().ignore_case);
  ASSERT_TRUE(p.ok()) << p.error();
  std::vector<std::string> needed = p.required();
  // The order in which the strings are returned is not part of what is tested, so they are sorted
  // to match the table.
  std::sort(needed.begin(), needed.end());
  EXPECT_EQ(needed, GetParam().needed);
  EXPECT_EQ(p.required_with_case(), GetParam().with_case);
}

// A match needs at least one of the listed strings, not all of them. Alternatives multiply out:
// `(a|bc)(d|ef)` gives ad, aef, bcd and bcef. Where several strings are needed in a row the
// longest is kept: `_value` has six bytes against four in `get_`. A string is cut at letters that
// fold beyond ASCII, so `risk_level` ignoring case leaves `ri` and `_level`, and the longer one is
// taken.
INSTANTIATE_TEST_SUITE_P(
    Patterns, PatternNeeds,
    testing::Values(
        needs_case{"Alternatives", "foo_(ba[rz])", true, {"foo_bar", "foo_baz"}},
        // A pattern of fixed shape needs its leading text, as written.
        needs_case{"FixedShapeLeadingText", "foo_(ba[rz])", false, {"foo_ba"}, true},
        needs_case{"FixedShapeShortLeadingText", "fo[rz]", false, {"for", "foz"}},
        needs_case{"BothNeededRarerTaken", "(.*a){12}z", false, {"z"}},
        needs_case{"LongestNeeded", "get_(\\w+)_value", false, {"_value"}},
        needs_case{"OneOfThem", "cat|dog", false, {"cat", "dog"}},
        needs_case{"Nothing", "x*", false, {}},
        needs_case{"SmallClass", "\\d+", false, {"0", "1", "2", "3", "4", "5", "6", "7", "8", "9"}},
        needs_case{"LargeClass", "\\w+", false, {}},
        // Folded, `k` and `s` also match the Kelvin sign and the long s.
        needs_case{"FoldedLettersCut", "risk_level", true, {"_level"}},
        needs_case{"InlineFoldingCut", "(?i)risk_level", false, {"_level"}},
        needs_case{"NonAsciiCut", "caf\xC3\xA9_bar", false, {"_bar"}},
        needs_case{"NothingUsable", "\xC3\xA9", false, {}},
        // Where no one string is needed, the fewest and longest of which a
        // match needs one: the class after the alternation gives no string.
        needs_case{"ClassAfterAlternation", "ident_7_(x|y)[0-9]+", false, {"ident_7_x", "ident_7_y"}},
        needs_case{"UnitAfterDigits", "[0-9]+(px|em)", false, {"em", "px"}},
        needs_case{"AlternativesOfSequences", "x(a|b)y|z(c|d)w", false,
                   {"xay", "xby", "zcw", "zdw"}},
        needs_case{"ProductOfAlternatives", "(a|bc)(d|ef)", false, {"ad", "aef", "bcd", "bcef"}}),
    [](const testing::TestParamInfo<needs_case>& info) { return info.param.label; });

struct leading_case {
  const char* label;
  const char* text;
  bool ignore_case;
  const char* leading;  // "": find() searches the whole line
};

class PatternLeading : public testing::TestWithParam<leading_case> {};

TEST_P(PatternLeading, LiteralTextEveryMatchBeginsWith) {
  const pattern p(GetParam().text, GetParam().ignore_case);
  ASSERT_TRUE(p.ok()) << p.error();
  EXPECT_EQ(p.leading(), GetParam().leading);
}

// An empty expectation does not mean that the matches share no beginning: those of `foo_[a-z]+`
// all start with `foo_`, yet no leading text is given. A character made optional by what follows
// it is dropped, so `abc?d` gives `ab` and not `abc`.
INSTANTIATE_TEST_SUITE_P(
    Patterns, PatternLeading,
    testing::Values(
        leading_case{"UpToAGroup", "foo_(ba[rz])", false, "foo_ba"},
        leading_case{"IntoAGroup", "(ba[rz])_foo", false, "ba"},
        leading_case{"NamedAndPlainGroups", "(?P<a>ab)(?:c)(?<d>e).", false, "abce"},
        leading_case{"EscapedPunctuation", "a\\.b\\(c", false, "a.b(c"},
        leading_case{"OptionalLastDropped", "abc?d", false, "ab"},
        leading_case{"RepeatedGroupStops", "ab(cd)?e", false, "ab"},
        leading_case{"AlternationInAGroupStops", "ab(c|d)", false, "ab"},
        leading_case{"AlternationAnywhereKeepsItOut", "(ab|ac)d", false, ""},
        leading_case{"TopAlternation", "abc|abd", false, ""},
        leading_case{"UnboundedRepetition", "foo_[a-z]+", false, ""},
        leading_case{"CountedRepetition", "foo_x{2}", false, ""},
        leading_case{"ClassFirst", "[ab]cd", false, ""},
        leading_case{"AnchorFirst", "^abc", false, ""},
        leading_case{"FlagsFirst", "(?i)abc", false, ""},
        leading_case{"EscapeClassStops", "ab\\dc", false, "ab"},
        leading_case{"StarInAClassIsNoRepetition", "ab[*+{]", false, "ab"},
        leading_case{"FoldingStopsAtKAndS", "risk", true, "ri"},
        leading_case{"NonAsciiStops", "caf\xC3\xA9", false, "caf"}),
    [](const testing::TestParamInfo<leading_case>& info) { return info.param.label; });

// find() with the leading text gives what a search of the whole text gives.
TEST(PatternLeading, FindsWhatTheWholeSearchFinds) {
  // These put what decides the match after the leading text: a group, an optional letter, a
  // boundary, an end anchor, or folding switched on midway.
  const char* patterns[] = {"ab(c|d)", "a(b?)c", "ab\\b", "(ab)(a)", "aa(a|b)", "ab$", "ba(?i)B"};
  // A fixed seed gives the same texts in every run, so a failure can be repeated; unsigned
  // arithmetic wraps without undefined behavior.
  unsigned seed = 12345;
  auto next = [&seed] { return seed = seed * 1103515245u + 12345u; };
  for (const char* text : patterns) {
    const pattern lead(text, false);
    // `(?:^|)` can match empty at any place, so it changes neither the matches nor, being
    // non-capturing, the group numbers.
    const pattern whole(std::string("(?:^|)") + text, false);  // no leading text
    // These two checks make sure that the two searches really take different routes; otherwise the
    // comparison would prove nothing.
    ASSERT_FALSE(lead.leading().empty()) << text;
    ASSERT_TRUE(whole.leading().empty()) << text;
    for (int round = 0; round < 2000; ++round) {
      std::string hay;
      const size_t length = next() % 12;
      // The shift drops the low bits, which repeat with a short period in a generator of this
      // kind.
      for (size_t i = 0; i < length; ++i) hay.push_back("abcdB "[(next() >> 8) % 6]);
      // The end of the text counts as a starting place too.
      for (size_t from = 0; from <= hay.size(); ++from) {
        std::string_view a[3], b[3];
        const bool found = lead.find(hay, from, a, 3);
        ASSERT_EQ(found, whole.find(hay, from, b, 3)) << text << " in '" << hay << "' from " << from;
        if (!found) continue;
        for (int g = 0; g < 3; ++g) {
          // Comparing pointers and not just text tells apart equal strings at different offsets,
          // such as two `ab` in one text.
          ASSERT_EQ(a[g].data(), b[g].data()) << text << " in '" << hay << "' group " << g;
          ASSERT_EQ(a[g].size(), b[g].size()) << text << " in '" << hay << "' group " << g;
        }
      }
    }
  }
}

struct shape_case {
  const char* label;
  const char* text;
  bool ignore_case;
  bool fixed;  // matched without the matcher
};

class PatternShape : public testing::TestWithParam<shape_case> {};

// Checks only how the pattern is classed; that the fixed route also gives the right matches is
// tested further down over the same table.
TEST_P(PatternShape, FixedWhereEveryMatchIsTheSameBytesInARow) {
  const pattern p(GetParam().text, GetParam().ignore_case);
  ASSERT_TRUE(p.ok()) << p.error();
  EXPECT_EQ(p.has_fixed_shape(), GetParam().fixed);
}

// Shared by the classification test and the comparison with the matcher, so a fixed case added
// here is run through both. Being a row of single bytes is not enough: `[ab]cd` is refused because
// it has no leading text, and `foo_(ba[rz])` is fixed with case but not when case is ignored.
const shape_case kShapes[] = {
    {"ClassAfterLiteral", "foo_(ba[rz])", false, true},
    {"GroupFirst", "(ba[rz])_foo", false, true},
    {"EscapedPunctuation", "a\\.b[.(]c", false, true},
    {"NamedAndPlainGroups", "(?P<x>ab)(?:c)(?<y>[0-9])", false, true},
    {"RangeAndDashLast", "ab[a-c-]", false, true},
    {"DashFirst", "ab[-x]", false, true},
    {"EmptyGroup", "ab()c", false, true},
    {"ClassesInARow", "q[ab][ab][a-b]", false, true},
    {"Repetition", "foo_[a-z]+", false, false},
    {"OptionalClass", "ab[cd]?", false, false},
    {"RepeatedGroup", "ab(cd)?e", false, false},
    {"NegatedClass", "ab[^c]", false, false},
    {"Alternation", "ab(c|d)", false, false},
    {"AnyCharacter", "ab.", false, false},
    {"EscapeClass", "ab\\d", false, false},
    {"Anchor", "ab$", false, false},
    {"EscapeInAClass", "ab[\\]x]", false, false},
    {"NonAsciiInAClass", "ab[\xC3\xA9]", false, false},
    {"DashInTheMiddle", "ab[a-c-e]", false, false},
    {"IgnoringCase", "foo_(ba[rz])", true, false},
    {"ClassFirstNoLeadingText", "[ab]cd", false, false},
};

INSTANTIATE_TEST_SUITE_P(Patterns, PatternShape, testing::ValuesIn(kShapes),
                         [](const testing::TestParamInfo<shape_case>& info) {
                           return info.param.label;
                         });

// A pattern of fixed shape finds, from every place, and matches at every
// place, what the matcher finds for it (searched without a leading text),
// groups included, over texts of its own bytes, others, and bytes beyond
// ASCII.
TEST(PatternShape, FindsWhatTheMatcherFinds) {
  unsigned seed = 54321;
  auto next = [&seed] { return seed = seed * 1103515245u + 12345u; };
  // Holds the bytes of the patterns, some that are syntax in them, and the two bytes of é, which
  // are drawn singly and so often leave broken UTF-8.
  const std::string bytes = "abfo_rz.(-0x9]c \xC3\xA9q";
  for (const shape_case& c : kShapes) {
    if (!c.fixed) continue;
    const pattern fixed(c.text, false);
    const pattern whole(std::string("(?:^|)") + c.text, false);
    // As above, confirms that one pattern takes the fixed route and the other does not.
    ASSERT_TRUE(fixed.has_fixed_shape()) << c.text;
    ASSERT_FALSE(whole.has_fixed_shape()) << c.text;
    // One more than the groups, for the whole match. It must not exceed the four spans declared
    // below, so a fixed case may have at most three groups.
    const int groups = fixed.groups() + 1;
    for (int round = 0; round < 3000; ++round) {
      std::string hay;
      const size_t length = next() % 16;
      for (size_t i = 0; i < length; ++i) hay.push_back(bytes[(next() >> 8) % bytes.size()]);
      // Random bytes seldom spell a whole leading text, so every third round inserts one.
      if (round % 3 == 0) {
        // A match planted: the text of the pattern less its syntax.
        const std::string lead(fixed.leading());
        // Only the leading text goes in: for `foo_(ba[rz])` that is `foo_ba`, and the next byte
        // decides whether it becomes a match. The `+ 1` allows insertion at the end and avoids a
        // remainder by zero when the text is empty.
        hay.insert((next() >> 8) % (hay.size() + 1), lead);
      }
      for (size_t from = 0; from <= hay.size(); ++from) {
        std::string_view a[4], b[4];
        const bool found = fixed.find(hay, from, a, groups);
        ASSERT_EQ(found, whole.find(hay, from, b, groups)) << c.text << " in '" << hay << "' from " << from;
        if (found) {
          for (int g = 0; g < groups; ++g) {
            ASSERT_EQ(a[g].data(), b[g].data()) << c.text << " in '" << hay << "' group " << g;
            ASSERT_EQ(a[g].size(), b[g].size()) << c.text << " in '" << hay << "' group " << g;
          }
        }
        // Asked at every place, even where `find` has just found something further on, so a
        // `match_at` that searched ahead would be caught.
        const bool here = fixed.match_at(hay, from, a, groups);
        ASSERT_EQ(here, whole.match_at(hay, from, b, groups)) << c.text << " at " << from << " of '" << hay << "'";
        if (here) {
          for (int g = 0; g < groups; ++g) {
            ASSERT_EQ(a[g].data(), b[g].data()) << c.text << " at " << from << " group " << g;
            ASSERT_EQ(a[g].size(), b[g].size()) << c.text << " at " << from << " group " << g;
          }
        }
      }
    }
  }
}

struct replacement_case {
  const char* label;
  const char* text;
  const char* expanded;  // over "ab" matched by (?P<x>a)(b)
  const char* error;     // "" when the references fit
};

class Replacement : public testing::TestWithParam<replacement_case> {};

// The message from `resolve` is compared in full. When there is one the test ends there, so
// `expanded` is not looked at in the error cases.
TEST_P(Replacement, ExpandsReferences) {
  const pattern p("(?P<x>a)(b)", false);
  replacement r(GetParam().text);
  const std::string why = r.resolve(p);
  EXPECT_EQ(why, GetParam().error);
  if (!why.empty()) return;
  const std::string text = "ab";
  // The whole match and both groups, the most that a reference which fits can ask for.
  std::string_view spans[3];
  ASSERT_TRUE(p.match_at(text, 0, spans, 3));
  std::string out;
  r.expand(spans, &out);
  EXPECT_EQ(out, GetParam().expanded);
}

// A number takes all the digits that follow, so `$12` is group 12 and not group 1 followed by a 2;
// a bare name likewise runs on, so `$x_y` is not `$x` before `_y`. `$$` gives one dollar, which
// makes `$$1` the text `$1`, and a dollar that starts no reference stays as it is.
INSTANTIATE_TEST_SUITE_P(
    References, Replacement,
    testing::Values(
        replacement_case{"Numbers", "$2$1-${1}${2}", "ba-ab", ""},
        replacement_case{"WholeMatch", "[$0]", "[ab]", ""},
        replacement_case{"Names", "$x/${x}", "a/a", ""},
        replacement_case{"DigitsEndAtALetter", "$1b$2", "abb", ""},
        replacement_case{"Dollars", "$$1 $ $. ${ ${-} $", "$1 $ $. ${ ${-} $", ""},
        replacement_case{"NoReferences", "plain", "plain", ""},
        replacement_case{"GroupTooHigh", "$3", "",
                         "REPLACE refers to group 3, which the pattern does not have"},
        replacement_case{"LongDigitRun", "$12", "",
                         "REPLACE refers to group 12, which the pattern does not have"},
        replacement_case{"UnknownName", "${nope}", "",
                         "REPLACE refers to group nope, which the pattern does not have"},
        replacement_case{"NameRunsOn", "$x_y", "",
                         "REPLACE refers to group x_y, which the pattern does not have"}),
    [](const testing::TestParamInfo<replacement_case>& info) { return info.param.label; });

TEST(QuotePattern, MatchesTheTextAsItStands) {
  // The texts hold pattern syntax, including a backslash at the very end, which unquoted would
  // have nothing to escape. The one with a NUL is built with its length, since the constructor
  // would otherwise stop at the NUL.
  for (const std::string& text : std::vector<std::string>{"a.b*c", "(x)[y]{2}|^$\\", "tab\there", std::string("n\0l", 3)}) {
    const pattern p(quote_pattern(text), false);
    ASSERT_TRUE(p.ok()) << p.error();
    std::string_view span;
    // The brackets around the text make the search find it inside a longer one, and the span must
    // leave them out.
    const std::string hay = "<" + text + ">";
    ASSERT_TRUE(p.find(hay, 0, &span, 1)) << text;
    EXPECT_EQ(span, text);
  }
}

}  // namespace
