// Words of a name and the spellings a KEEPCASE set finds, as tables.
#include "config/spellings.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using words = std::vector<std::string>;

// want lists the words in the order they stand in name, with their case untouched.
struct split_case {
  const char* name;
  words want;
};

// Separators are dropped and never leave an empty word, even when doubled or at either end. A
// capital after a small letter or a digit starts a new word, while digits stay with the word
// before them: "v2Api" gives "v2" and "Api".
TEST(SplitWords, CutsAtSeparatorsCaseStepsAndAcronyms) {
  // In a run of capitals followed by a small letter, the last capital belongs to the next word:
  // "HTTPServer" is cut before the S, and "XMLHttpRequest" before the H. Case steps count outside
  // ASCII too, as in "ÜberGröße". A name that is empty or only separators gives an empty list.
  const split_case cases[] = {
      {"foo_bar", {"foo", "bar"}},
      {"FOO_BAR", {"FOO", "BAR"}},
      {"fooBar", {"foo", "Bar"}},
      {"FooBar", {"Foo", "Bar"}},
      {"foo-bar", {"foo", "bar"}},
      {"Foo Bar", {"Foo", "Bar"}},
      {"foo.bar", {"foo", "bar"}},
      {"__foo--bar__", {"foo", "bar"}},
      {"HTTPServer", {"HTTP", "Server"}},
      {"parseURL2", {"parse", "URL2"}},
      {"v2Api", {"v2", "Api"}},
      {"utf8_to_UTF16", {"utf8", "to", "UTF16"}},
      {"XMLHttpRequest", {"XML", "Http", "Request"}},
      {"Über_Größe", {"Über", "Größe"}},
      {"ÜberGröße", {"Über", "Größe"}},
      {"straßeΑθήνα", {"straße", "Αθήνα"}},
      {"foo", {"foo"}},
      {"A", {"A"}},
      {"", {}},
      {"_-. ", {}},
  };
  for (const split_case& c : cases) EXPECT_EQ(split_words(c.name), c.want) << c.name;
}

// want is the full result in order; label only names the row when it fails.
struct spellings_case {
  const char* label;
  const char* search;
  const char* replace;
  std::vector<std::pair<std::string, std::string>> want;
};

// Turns the list into pairs of strings, which gtest can compare and print, and keeps the order so
// that the order is tested as well.
std::vector<std::pair<std::string, std::string>> pairs(const std::vector<spelling>& list) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const spelling& s : list) out.emplace_back(s.search, s.replace);
  return out;
}

// The typed pair leads, followed by the fixed order foo_bar, FOO_BAR, fooBar, FooBar, foo-bar,
// FOO-BAR, Foo-Bar, Foo_Bar, foobar, FOOBAR. A search text already listed is not repeated:
// "foo_bar" yields ten entries, "HTTPServer" matches none of the ten and yields eleven, and "a_b"
// yields seven because Foo-Bar, Foo_Bar and FOOBAR styles give texts found earlier.
TEST(KeepcaseSpellings, EverySpellingInOrderWithTheTypedOneFirst) {
  // The first pair keeps the replacement exactly as typed; later ones split it into words and join
  // them in the style of the search, so "parseUrl2" pairs with "readUri3". A one-word search has
  // only three styles and leaves the replacement's separators alone: "Foo" gives "Spam_eggs".
  // Spaced styles appear only when a space was typed, and come last. ß stays as it is in capitals.
  // An empty replacement stays empty in every pair, and a search without words yields just the
  // typed pair.
  const spellings_case cases[] = {
      {"TwoWords", "foo_bar", "spam_eggs",
       {{"foo_bar", "spam_eggs"}, {"FOO_BAR", "SPAM_EGGS"}, {"fooBar", "spamEggs"},
        {"FooBar", "SpamEggs"}, {"foo-bar", "spam-eggs"}, {"FOO-BAR", "SPAM-EGGS"},
        {"Foo-Bar", "Spam-Eggs"}, {"Foo_Bar", "Spam_Eggs"}, {"foobar", "spameggs"},
        {"FOOBAR", "SPAMEGGS"}}},
      {"TypedCamelFirst", "fooBar", "spamEggs",
       {{"fooBar", "spamEggs"}, {"foo_bar", "spam_eggs"}, {"FOO_BAR", "SPAM_EGGS"},
        {"FooBar", "SpamEggs"}, {"foo-bar", "spam-eggs"}, {"FOO-BAR", "SPAM-EGGS"},
        {"Foo-Bar", "Spam-Eggs"}, {"Foo_Bar", "Spam_Eggs"}, {"foobar", "spameggs"},
        {"FOOBAR", "SPAMEGGS"}}},
      {"OneWordToTwo", "foo", "spam_eggs",
       {{"foo", "spam_eggs"}, {"Foo", "Spam_eggs"}, {"FOO", "SPAM_EGGS"}}},
      {"OneWordTypedCapitalized", "Foo", "bar", {{"Foo", "bar"}, {"foo", "bar"}, {"FOO", "BAR"}}},
      {"ThreeWords", "get_user_id", "fetch_account_key",
       {{"get_user_id", "fetch_account_key"}, {"GET_USER_ID", "FETCH_ACCOUNT_KEY"},
        {"getUserId", "fetchAccountKey"}, {"GetUserId", "FetchAccountKey"},
        {"get-user-id", "fetch-account-key"}, {"GET-USER-ID", "FETCH-ACCOUNT-KEY"},
        {"Get-User-Id", "Fetch-Account-Key"}, {"Get_User_Id", "Fetch_Account_Key"},
        {"getuserid", "fetchaccountkey"}, {"GETUSERID", "FETCHACCOUNTKEY"}}},
      {"AcronymKeptWhereTyped", "HTTPServer", "WebHost",
       {{"HTTPServer", "WebHost"}, {"http_server", "web_host"}, {"HTTP_SERVER", "WEB_HOST"},
        {"httpServer", "webHost"}, {"HttpServer", "WebHost"}, {"http-server", "web-host"},
        {"HTTP-SERVER", "WEB-HOST"}, {"Http-Server", "Web-Host"}, {"Http_Server", "Web_Host"},
        {"httpserver", "webhost"}, {"HTTPSERVER", "WEBHOST"}}},
      {"Digits", "parseURL2", "read_uri3",
       {{"parseURL2", "read_uri3"}, {"parse_url2", "read_uri3"}, {"PARSE_URL2", "READ_URI3"},
        {"parseUrl2", "readUri3"}, {"ParseUrl2", "ReadUri3"}, {"parse-url2", "read-uri3"},
        {"PARSE-URL2", "READ-URI3"}, {"Parse-Url2", "Read-Uri3"}, {"Parse_Url2", "Read_Uri3"},
        {"parseurl2", "readuri3"}, {"PARSEURL2", "READURI3"}}},
      {"NonAscii", "Über_Größe", "groß_maß",
       {{"Über_Größe", "groß_maß"}, {"über_größe", "groß_maß"}, {"ÜBER_GRÖßE", "GROß_MAß"},
        {"überGröße", "großMaß"}, {"ÜberGröße", "GroßMaß"}, {"über-größe", "groß-maß"},
        {"ÜBER-GRÖßE", "GROß-MAß"}, {"Über-Größe", "Groß-Maß"}, {"übergröße", "großmaß"},
        {"ÜBERGRÖßE", "GROßMAß"}}},
      {"FewerWords", "foo_bar", "eggs",
       {{"foo_bar", "eggs"}, {"FOO_BAR", "EGGS"}, {"fooBar", "eggs"}, {"FooBar", "Eggs"},
        {"foo-bar", "eggs"}, {"FOO-BAR", "EGGS"}, {"Foo-Bar", "Eggs"}, {"Foo_Bar", "Eggs"},
        {"foobar", "eggs"}, {"FOOBAR", "EGGS"}}},
      {"OneLetterWordsCoincide", "a_b", "c_d",
       {{"a_b", "c_d"}, {"A_B", "C_D"}, {"aB", "cD"}, {"AB", "CD"}, {"a-b", "c-d"},
        {"A-B", "C-D"}, {"ab", "cd"}}},
      {"SpacedWhenTyped", "foo bar", "spam eggs",
       {{"foo bar", "spam eggs"}, {"foo_bar", "spam_eggs"}, {"FOO_BAR", "SPAM_EGGS"},
        {"fooBar", "spamEggs"}, {"FooBar", "SpamEggs"}, {"foo-bar", "spam-eggs"},
        {"FOO-BAR", "SPAM-EGGS"}, {"Foo-Bar", "Spam-Eggs"}, {"Foo_Bar", "Spam_Eggs"},
        {"foobar", "spameggs"}, {"FOOBAR", "SPAMEGGS"}, {"Foo bar", "Spam eggs"},
        {"Foo Bar", "Spam Eggs"}, {"FOO BAR", "SPAM EGGS"}}},
      {"DeletesInEverySpelling", "foo_bar", "",
       {{"foo_bar", ""}, {"FOO_BAR", ""}, {"fooBar", ""}, {"FooBar", ""}, {"foo-bar", ""},
        {"FOO-BAR", ""}, {"Foo-Bar", ""}, {"Foo_Bar", ""}, {"foobar", ""}, {"FOOBAR", ""}}},
      {"NoWords", "__", "x", {{"__", "x"}}},
  };
  // Whole lists are compared, so a missing, extra or swapped spelling fails the row.
  for (const spellings_case& c : cases)
    EXPECT_EQ(pairs(keepcase_spellings(c.search, c.replace)), c.want) << c.label;
}

}  // namespace
