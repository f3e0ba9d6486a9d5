// Search-and-replace sets: the set record, the list headed by the defaults,
// storing values into a set, the set keywords and the rules every set must
// satisfy before a run.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "match/choice_find.h"
#include "match/pattern.h"

// Flag bits of sr_set::flags.
constexpr uint32_t kFlagInQuotes = 1;
constexpr uint32_t kFlagIgnoreCase = 2;
constexpr uint32_t kFlagBlockEof = 4;
constexpr uint32_t kFlagRegex = 8;  // a pattern set
constexpr uint32_t kFlagKeepCase = 16;   // finds every spelling of its search
constexpr uint32_t kFlagWholeWord = 32;  // matches whole words only

// A text most sets do not have, kept where it is given: absent, it costs a
// pointer (a rename map holds 100,000 sets of four match strings each).
class kept_text {
 public:
  kept_text() = default;
  kept_text(const kept_text& other)
      : text_(other.text_ ? std::make_unique<std::string>(*other.text_) : nullptr) {}
  kept_text& operator=(const kept_text& other) {
    if (this != &other) text_ = other.text_ ? std::make_unique<std::string>(*other.text_) : nullptr;
    return *this;
  }
  kept_text(kept_text&&) noexcept = default;
  kept_text& operator=(kept_text&&) noexcept = default;
  // An empty text is kept as none.
  kept_text& operator=(std::string text) {
    text_ = text.empty() ? nullptr : std::make_unique<std::string>(std::move(text));
    return *this;
  }
  bool empty() const { return !text_; }
  std::string_view view() const { return text_ ? std::string_view(*text_) : std::string_view(); }
  bool operator==(const kept_text& other) const { return view() == other.view(); }

 private:
  std::unique_ptr<std::string> text_;
};

// A string a set searches for. `given` is false while no text was stored
// (the text is then "null"); an empty given text never matches.
struct match_string {
  std::string text;
  // As written, before ^code^ expansion, where that changed it; empty
  // where it is `text` (a rename map's strings hold no code).
  kept_text written;
  std::string_view as_written() const { return written.empty() ? std::string_view(text) : written.view(); }
  unsigned char first = 0;
  // `written` holds a ^code^ that is not valid: an error once the set
  // turns out to be a literal set (a pattern's `^` is an anchor).
  bool bad_code = false;
  bool given = false;
  int length() const { return static_cast<int>(text.size()); }
};

// What a pattern set matches with, made once the options are read: its
// strings as patterns, and its replacement with references to the groups of
// the search pattern.
struct set_patterns {
  std::optional<pattern> activate, search, block_end, block_stop;
  replacement replace;
};

// What a KEEPCASE set finds, made once the options are read: its spellings
// (see keepcase_spellings) and the text each is replaced by.
struct set_spellings {
  set_spellings(std::vector<std::string> strings, bool whole_word,
                std::vector<std::string> replacements)
      : finder(std::move(strings), whole_word), replace(std::move(replacements)) {}
  choice_finder finder;
  std::vector<std::string> replace;  // one per string of `finder`
};

// The fields are in an order that leaves little padding: a rename map
// holds 100,000 sets.
struct sr_set {
  int number = 0;
  int block = 0;
  std::optional<std::string> name;
  match_string activate;
  match_string search;  // in block mode also the block start string
  match_string block_end;
  match_string block_stop;
  std::optional<std::string> replace;
  int replace_empty = 0;
  uint32_t flags = 0;
  uint32_t match_count = 0;
  // Pattern sets only (kFlagRegex), once the sets passed validate_sets().
  std::shared_ptr<const set_patterns> patterns;
  // KEEPCASE sets only, once the sets passed validate_sets().
  std::shared_ptr<const set_spellings> spellings;
};

// Types of value for add_sr.
enum sr_type { kSrFlag = 0, kSrSearch = 1, kSrReplace = 2, kSrName = 7,
               kSrActivate = 8, kSrBlockEnd = 9, kSrBlockStop = 10,
               kSrBlockStart = 11 };

// Stores `text` into set `number` (0: the defaults), creating the set when it
// does not exist yet; a new set takes the replace text, the flags and the
// activating string the defaults hold at that moment. Expands ^code^ in
// `text` first. Set 0 keeps only a replace text, flags and an activating
// string. ACTIVATE, BLOCKEND and BLOCKSTOP replace an earlier value; a second
// name, search or replace ends the run. Errors end the run.
void add_sr(int type, int number, std::string text);

// With `on`, a ^code^ that is not valid in a string of a set is reported
// at the set's SET = END, once the set is known to be a literal set; off
// (the default), at once. On while an options file that holds the REGEX
// keyword is read.
void defer_bad_codes(bool on);

// The line SET = END of set `number`: now that the set is known to be a
// literal or a pattern set, a string of a literal set with a ^code^ that is
// not valid ends the run.
void end_of_set(int number);

// Handles one keyword line inside a SET block. `keyword` is upper-cased with
// its spaces removed. Errors end the run.
void do_set_keyword(std::string_view keyword, std::string_view value, int number);

// The quick forms of the lines a rename map is made of, for the options
// reader: each does what the SET line or do_set_keyword would do to set
// `number`, the last set of the list, and returns true; or returns false,
// having changed nothing, wherever that would print, end the run or expand
// a code (a value holding '^'), or where `number` is not the last set.
// quick_set_start makes set `number` (after the last one) named `name`.
bool quick_set_start(int number, std::string_view name);
bool quick_set_keyword(std::string_view keyword, std::string_view value, int number);
// The checks of SET = END for set `number`, which pass.
bool quick_set_end(int number);

// A set keyword line's value, checked for the quick path without looking
// at any set: its keyword, and what it stores.
struct quick_value {
  uint8_t entry = 0;      // the keyword, among those do_set_keyword accepts
  std::string_view text;  // unquoted; for an ON/OFF keyword, the letter stored
};
// Checks `keyword` (upper case, no blanks) and `value` as quick_set_keyword
// would for any set; false for NAME, an unknown keyword, a '^' in the
// value or a word that is not ON/OFF where one is asked for.
bool check_quick_value(std::string_view keyword, std::string_view value, quick_value* out);
// Whether the value stores a search text, a replace text.
bool quick_value_searches(const quick_value& v);
bool quick_value_replaces(const quick_value& v);
// Stores a checked value into set `number`, the last set; false, having
// changed nothing, where it already has the search or replace text stored.
bool apply_quick_value(const quick_value& v, int number);

// The names of every keyword do_set_keyword accepts (SET is the options
// file reader's).
std::vector<std::string_view> set_keyword_names();

// 1 for ON/YES/TRUE, 0 for OFF/NO/FALSE (any case); any other word ends the
// run with the ON/OFF message.
int get_on_off(std::string_view word);

// The text of a value without its surrounding double quotes: a value that
// begins with '"' runs to the next '"' not followed by another '"' (doubled
// quotes stay doubled); other values come back unchanged.
std::string_view unquote(std::string_view value);

// Compiles the patterns of pattern set `set` from their strings as written,
// which the set then holds. False when one does not compile or the
// replacement refers to a group the search pattern does not have; with
// `report`, a line for each says why.
bool compile_patterns(sr_set& set, bool report);

// Makes the spellings of KEEPCASE set `set` from its search and replace
// texts; a set whose search text is empty gets none (it never matches).
void make_spellings(sr_set& set);

// Checks every set against the set rules, printing a line per broken rule,
// compiles the patterns of the pattern sets (their strings then stand as
// written) and makes the spellings of the KEEPCASE sets. Returns true when
// all sets pass.
bool validate_sets();
