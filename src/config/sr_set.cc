#include "config/sr_set.h"

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <new>

#include "base/end_run.h"
#include "base/run_core.h"
#include "config/config_state.h"
#include "config/expand.h"
#include "config/parse_util.h"
#include "config/spellings.h"
#include "config/trim.h"

namespace {

// An owned copy of `text`; a failed allocation is reported against `target`.
std::string copy_text(const char* target, std::string_view text) {
  try {
    return std::string(text);
  } catch (const std::bad_alloc&) {
    out_of_memory(target, text.size() + 1);
  }
}

void store_match(match_string* m, std::string text, std::string written, bool bad_code) {
  m->text = std::move(text);
  m->written = std::move(written);
  m->bad_code = bad_code;
  m->first = m->text.empty() ? 0 : static_cast<unsigned char>(m->text[0]);
  m->given = true;
}

// The set with `number`, created in its place by number when it does not
// exist yet. A new set starts from the defaults. Sets are numbered as the
// options files are read, so the set wanted is nearly always the last one
// or a new one after it: large rename maps are read in linear time.
sr_set& find_or_create(int number) {
  if (number == 0) return config.set_defaults;
  if (!config.sets.empty() && config.sets.back().number == number) return config.sets.back();
  auto pos = config.sets.end();
  if (!config.sets.empty() && config.sets.back().number > number) {
    pos = std::lower_bound(config.sets.begin(), config.sets.end(), number,
                           [](const sr_set& set, int n) { return set.number < n; });
    if (pos->number == number) return *pos;
  }
  try {
    // Made in its place: a rename map makes 100,000.
    sr_set& fresh = pos == config.sets.end() ? config.sets.emplace_back()
                                             : *config.sets.emplace(pos);
    fresh.number = number;
    if (config.set_defaults.replace) fresh.replace = config.set_defaults.replace;
    fresh.flags = config.set_defaults.flags;
    if (config.set_defaults.activate.given) fresh.activate = config.set_defaults.activate;
    return fresh;
  } catch (const std::bad_alloc&) {
    out_of_memory("get_sr_blank()", sizeof(sr_set));
  }
}

void apply_flag_letter(sr_set& set, char letter) {
  switch (letter) {
    case '0': set.flags |= kFlagIgnoreCase; break;
    case '1': set.flags &= ~kFlagIgnoreCase; break;
    case '2': set.flags |= kFlagInQuotes; break;
    case '3': set.flags &= ~kFlagInQuotes; break;
    case '4': set.flags |= kFlagBlockEof; break;
    case '5': set.flags &= ~kFlagBlockEof; break;
    case '6': set.flags |= kFlagRegex; break;
    case '7': set.flags &= ~kFlagRegex; break;
    case '8': set.flags |= kFlagKeepCase; break;
    case '9': set.flags &= ~kFlagKeepCase; break;
    case 'A': set.flags |= kFlagWholeWord; break;
    case 'B': set.flags &= ~kFlagWholeWord; break;
    default: break;
  }
}

bool bad_codes_deferred = false;

// A set keyword: its value is a text stored as `type`, or, for an ON/OFF
// keyword (`on` given), the letter `on` or `off` stored as `type`.
struct set_keyword {
  std::string_view name;
  int type;
  const char* on = nullptr;
  const char* off = nullptr;
};

// Every set keyword but SET itself; each has its line in --help.
constexpr set_keyword kSetKeywords[] = {
    {"NAME", kSrName},
    {"SEARCH", kSrSearch},
    {"REPLACE", kSrReplace},
    {"IGNORECASE", kSrFlag, "0", "1"},
    {"INQUOTES", kSrFlag, "2", "3"},
    {"ACTIVATE", kSrActivate},
    {"BLOCKSTART", kSrBlockStart, "1", "0"},
    {"BLOCKEND", kSrBlockEnd},
    {"BLOCKSTOP", kSrBlockStop},
    {"BLOCKEOF", kSrFlag, "4", "5"},
    {"REGEX", kSrFlag, "6", "7"},
    {"KEEPCASE", kSrFlag, "8", "9"},
    {"WHOLEWORD", kSrFlag, "A", "B"},
};

const char kEmptySearch[] = "an empty pattern would match at every position";

// Prints why a pattern of set `set` is not valid.
void pattern_not_valid(const sr_set& set, const char* keyword, const match_string& m,
                       const std::string& why) {
  printf("Pattern not valid. Set number %d, %s \"%s\": %s\n", set.number, keyword,
         std::string(m.as_written()).c_str(), why.c_str());
}

}  // namespace

void defer_bad_codes(bool on) { bad_codes_deferred = on; }

bool compile_patterns(sr_set& set, bool report) {
  auto compiled = std::make_shared<set_patterns>();
  const bool ignore_case = (set.flags & kFlagIgnoreCase) != 0;
  bool ok = true;
  auto compile = [&](const char* keyword, match_string& m, std::optional<pattern>* out) {
    if (!m.given) return;
    m.text = std::string(m.as_written());
    m.first = m.text.empty() ? 0 : static_cast<unsigned char>(m.text[0]);
    if (m.text.empty()) {
      // Empty, a pattern would match at every position: a search refused,
      // any other string never met, as in a literal set.
      if (&m != &set.search) {
        out->emplace(pattern::never());
        return;
      }
      if (report) pattern_not_valid(set, keyword, m, kEmptySearch);
      ok = false;
      return;
    }
    out->emplace(m.text, ignore_case);
    if (!(*out)->ok()) {
      if (report) pattern_not_valid(set, keyword, m, (*out)->error());
      ok = false;
    }
  };
  compile("ACTIVATE", set.activate, &compiled->activate);
  compile("SEARCH", set.search, &compiled->search);
  if (set.block) {
    compile("BLOCKEND", set.block_end, &compiled->block_end);
    compile("BLOCKSTOP", set.block_stop, &compiled->block_stop);
  }
  if (!ok || !compiled->search) return ok;
  compiled->replace = replacement(set.replace ? std::string_view(*set.replace) : "");
  const std::string why = compiled->replace.resolve(*compiled->search);
  if (!why.empty()) {
    if (report) pattern_not_valid(set, "SEARCH", set.search, why);
    return false;
  }
  set.patterns = std::move(compiled);
  return true;
}

void add_sr(int type, int number, std::string text) {
  sr_set& set = find_or_create(number);
  // A pattern set's strings are patterns, taken as written (`^` is an
  // anchor there). A set's REGEX may follow its strings, so with deferral on
  // a code that is not valid in one of them is reported at its SET = END,
  // and only for a literal set; the defaults' activating string is known to
  // be a pattern when DEFAULTREGEX is on already.
  const bool match_text = type == kSrSearch || type == kSrActivate || type == kSrBlockEnd ||
                          type == kSrBlockStop;
  // A match string keeps its text as written beside the one expanded,
  // where a code may change it.
  const char* target = type == kSrSearch     ? "add_sr( Search )"
                       : type == kSrActivate ? "add_sr( Activate )"
                       : type == kSrBlockEnd ? "add_sr( BlockEnd )"
                                             : "add_sr( BlockStop )";
  std::string written = match_text && text.find('^') != std::string::npos ? copy_text(target, text)
                                                                          : std::string();
  bool bad_code = false;
  if (!match_text) {
    expand_codes(&text);
  } else if (!try_expand_codes(&text)) {
    const bool known_pattern = (set.flags & kFlagRegex) != 0;
    if (!known_pattern && (number == 0 || !bad_codes_deferred)) bad_code_error();
    bad_code = true;
    text = written;
  }
  switch (type) {
    case kSrName:
      if (number == 0) return;
      if (set.name) fail("\nCan only have one SET name\n");
      set.name = std::move(text);
      return;
    case kSrSearch:
      if (number == 0) return;
      if (set.search.given) fail("\nCan only have one SET search\n");
      store_match(&set.search, std::move(text), std::move(written), bad_code);
      return;
    case kSrReplace:
      if (set.replace) fail("\nCan only have one SET replace\n");
      if (text.empty()) set.replace_empty = 1;
      set.replace = std::move(text);
      return;
    case kSrFlag:
      if (!text.empty()) apply_flag_letter(set, text[0]);
      return;
    case kSrActivate:
      // A set's own ACTIVATE replaces the default it took, or an earlier one.
      store_match(&set.activate, std::move(text), std::move(written), bad_code);
      return;
    case kSrBlockEnd:
      if (number != 0) store_match(&set.block_end, std::move(text), std::move(written), bad_code);
      return;
    case kSrBlockStop:
      if (number != 0) store_match(&set.block_stop, std::move(text), std::move(written), bad_code);
      return;
    case kSrBlockStart:
      if (number != 0) set.block = text == "1" ? 1 : 0;
      return;
    default:
      return;
  }
}

void end_of_set(int number) {
  const sr_set& set = find_or_create(number);
  if (set.flags & kFlagRegex) return;
  for (const match_string* m : {&set.activate, &set.search, &set.block_end, &set.block_stop})
    if (m->given && m->bad_code) bad_code_error();
}

std::string_view unquote(std::string_view value) {
  if (value.empty() || value[0] != '"') return value;
  size_t i = 1;
  while (i < value.size()) {
    if (value[i] == '"') {
      if (i + 1 < value.size() && value[i + 1] == '"') {
        i += 2;  // a doubled quote stays in the text, both characters
        continue;
      }
      return value.substr(1, i - 1);
    }
    ++i;
  }
  return value.substr(1);
}

int get_on_off(std::string_view word) {
  for (const char* on : {"ON", "YES", "TRUE"})
    if (equal_ignore_case(word, on)) return 1;
  for (const char* off : {"OFF", "NO", "FALSE"})
    if (equal_ignore_case(word, off)) return 0;
  fail("\nYou must use \"ON\", \"OFF\", \"YES\", \"NO\", \"TRUE\", or \"FALSE\" for options\n");
}

void do_set_keyword(std::string_view keyword, std::string_view value, int number) {
  std::string_view text = unquote(trim_string(value));
  for (const set_keyword& entry : kSetKeywords) {
    if (entry.name != keyword) continue;
    if (entry.on)
      add_sr(entry.type, number, get_on_off(text) ? entry.on : entry.off);
    else
      add_sr(entry.type, number, std::string(text));
    return;
  }
  printf("\nUnknown S&R Set Keyword: %s\n", std::string(keyword).c_str());
  end_run(1);
}

bool quick_set_start(int number, std::string_view name) {
  if (name.find('^') != std::string_view::npos) return false;
  if (number <= 0 || (!config.sets.empty() && config.sets.back().number >= number)) return false;
  sr_set& set = find_or_create(number);
  set.name = std::string(name);
  return true;
}

namespace {

// The last set, when it is set `number`.
sr_set* last_set(int number) {
  if (number <= 0 || config.sets.empty() || config.sets.back().number != number) return nullptr;
  return &config.sets.back();
}

// The letter an ON/OFF keyword stores for `word`, or null where
// get_on_off would end the run.
const char* on_off_letter(const set_keyword& entry, std::string_view word) {
  for (const char* on : {"ON", "YES", "TRUE"})
    if (equal_ignore_case(word, on)) return entry.on;
  for (const char* off : {"OFF", "NO", "FALSE"})
    if (equal_ignore_case(word, off)) return entry.off;
  return nullptr;
}

}  // namespace

bool check_quick_value(std::string_view keyword, std::string_view value, quick_value* out) {
  const std::string_view text = unquote(trim_string(value));
  if (text.find('^') != std::string_view::npos) return false;
  for (uint8_t i = 0; i < std::size(kSetKeywords); ++i) {
    const set_keyword& entry = kSetKeywords[i];
    if (entry.name != keyword) continue;
    if (entry.type == kSrName) return false;  // SET = START gave the name
    out->entry = i;
    if (!entry.on) {
      out->text = text;
      return true;
    }
    const char* letter = on_off_letter(entry, text);
    if (!letter) return false;
    out->text = letter;
    return true;
  }
  return false;
}

bool quick_value_searches(const quick_value& v) { return kSetKeywords[v.entry].type == kSrSearch; }
bool quick_value_replaces(const quick_value& v) { return kSetKeywords[v.entry].type == kSrReplace; }

bool apply_quick_value(const quick_value& v, int number) {
  sr_set* set = last_set(number);
  if (!set) return false;
  const std::string_view text = v.text;
  switch (kSetKeywords[v.entry].type) {
    case kSrFlag:
      apply_flag_letter(*set, text[0]);
      return true;
    case kSrBlockStart:
      set->block = text == "1" ? 1 : 0;
      return true;
    case kSrSearch:
      if (set->search.given) return false;
      store_match(&set->search, std::string(text), std::string(), false);
      return true;
    case kSrReplace:
      if (set->replace) return false;
      if (text.empty()) set->replace_empty = 1;
      set->replace = std::string(text);
      return true;
    case kSrActivate:
      store_match(&set->activate, std::string(text), std::string(), false);
      return true;
    case kSrBlockEnd:
      store_match(&set->block_end, std::string(text), std::string(), false);
      return true;
    case kSrBlockStop:
      store_match(&set->block_stop, std::string(text), std::string(), false);
      return true;
    default:
      return false;
  }
}

bool quick_set_keyword(std::string_view keyword, std::string_view value, int number) {
  quick_value v;
  return last_set(number) && check_quick_value(keyword, value, &v) && apply_quick_value(v, number);
}

bool quick_set_end(int number) {
  const sr_set* set = last_set(number);
  if (!set) return false;
  if (set->flags & kFlagRegex) return true;
  for (const match_string* m : {&set->activate, &set->search, &set->block_end, &set->block_stop})
    if (m->given && m->bad_code) return false;
  return true;
}

std::vector<std::string_view> set_keyword_names() {
  std::vector<std::string_view> names;
  for (const set_keyword& entry : kSetKeywords) names.push_back(entry.name);
  return names;
}

void make_spellings(sr_set& set) {
  set.spellings.reset();
  if (set.search.text.empty()) return;
  std::vector<std::string> strings, replacements;
  for (spelling& s : keepcase_spellings(set.search.text, set.replace ? *set.replace : "")) {
    strings.push_back(std::move(s.search));
    replacements.push_back(std::move(s.replace));
  }
  set.spellings = std::make_shared<set_spellings>(
      std::move(strings), (set.flags & kFlagWholeWord) != 0, std::move(replacements));
}

bool validate_sets() {
  bool ok = true;
  auto broken = [&ok](const char* message, int number) {
    printf(message, number);
    ok = false;
  };
  for (const sr_set& set : config.sets) {
    if (!set.name) broken("Set Name not entered. Set number %d\n", set.number);
    if (!set.search.given) broken("Search string not entered. Set number %d\n", set.number);
    if (set.block && !set.search.given)
      broken("Block start search string not entered. Set number %d\n", set.number);
    if (set.block && !set.block_end.given)
      broken("Block end search string not entered. Set number %d\n", set.number);
    if (!set.replace && set.replace_empty == 0)
      broken("Replace string not entered. Set number %d\n", set.number);
    if (!set.block && (set.flags & kFlagBlockEof))
      broken("Warning - BLOCKEOF entered without BLOCK. Set number %d\n", set.number);
    // Spellings of a pattern would change what it means, ignoring case
    // contradicts keeping it, and a block has no one string to spell.
    if (set.flags & kFlagKeepCase) {
      if (set.flags & kFlagRegex)
        broken("KEEPCASE cannot be used with REGEX. Set number %d\n", set.number);
      if (set.flags & kFlagIgnoreCase)
        broken("KEEPCASE cannot be used with IGNORECASE. Set number %d\n", set.number);
      if (set.block)
        broken("KEEPCASE cannot be used with BLOCKSTART. Set number %d\n", set.number);
    }
    if ((set.flags & kFlagWholeWord) && (set.flags & kFlagRegex))
      broken("WHOLEWORD cannot be used with REGEX. Set number %d\n", set.number);
  }
  for (sr_set& set : config.sets)
    if ((set.flags & kFlagRegex) && !compile_patterns(set, true)) ok = false;
  if (ok)
    for (sr_set& set : config.sets)
      if (set.flags & kFlagKeepCase) make_spellings(set);
  return ok;
}
