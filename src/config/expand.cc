/*
 * Expands two kinds of reference in independent steps: expand_env builds a new string with
 * variable values filled in, while try_expand_codes rewrites a value in place and shrinks it.
 * Substituted text is not scanned again, so a '%' inside a variable's value stays as it is.
 * expand_codes and bad_code_error both end in bad_code, so their message is the same.
 */
#include "config/expand.h"

#include <cstdio>

#include "base/end_run.h"
#include "base/run_core.h"
#include "config/number.h"
#include "config/parse_util.h"
#include "platform/platform.h"

namespace {

constexpr size_t kEnvNameMax = 99;
constexpr size_t kCodeMax = 4;

// Appends `text`, keeping the whole line within kLineMax characters.
void append_bounded(std::string* out, std::string_view text) {
  // `out` starts empty and grows only here, so it never exceeds kLineMax and the subtraction
  // cannot wrap.
  if (text.size() > kLineMax - out->size()) fail("Result line too long\n");
  out->append(text);
}

[[noreturn]] void bad_code() {
  fail("\nWhen using '^##^', value must be between 1 and 255\a\n");
}

}  // namespace

std::string expand_env(std::string_view line) {
  if (line.find('%') == std::string_view::npos) return std::string(line);
  std::string out;
  out.reserve(line.size());
  size_t i = 0;
  while (i < line.size()) {
    size_t pct = line.find('%', i);
    if (pct == std::string_view::npos) pct = line.size();
    append_bounded(&out, line.substr(i, pct - i));
    if (pct == line.size()) break;
    // Tested before a name is looked for, so "%%" is never taken as an empty name.
    if (pct + 1 < line.size() && line[pct + 1] == '%') {
      append_bounded(&out, "%");
      i = pct + 2;
      continue;
    }
    size_t close = line.find('%', pct + 1);
    size_t name_end = close == std::string_view::npos ? line.size() : close;
    std::string name(line.substr(pct + 1, name_end - pct - 1));
    upper_case_in_place(&name);
    if (close == std::string_view::npos) {
      printf("\nMissing terminating %% in environment variable name: %s\n", name.c_str());
      end_run(1);
    }
    if (name.size() > kEnvNameMax) {
      printf("\nEnvironment variable name is longer than 99 characters: %s\n", name.c_str());
      end_run(1);
    }
    std::optional<std::string> value = get_env(name);
    if (!value) {
      printf("\nCannot locate environment variable: %%%s%%\n", name.c_str());
      end_run(1);
    }
    append_bounded(&out, *value);
    i = close + 1;
  }
  return out;
}

bool try_expand_codes(std::string* value) {
  std::string& v = *value;
  // Most values hold no code: nothing to move.
  size_t in = v.find('^'), out = in;
  if (in == std::string::npos) return true;
  // `out` never passes `in`, as a code or "^^" is longer than the one character it leaves. With
  // "a^10^b", in is 1 and close is 4; character 10 goes to v[1], 'b' to v[2], and the length
  // becomes 3.
  while (in < v.size()) {
    if (v[in] != '^') {
      v[out++] = v[in++];
      continue;
    }
    if (in + 1 < v.size() && v[in + 1] == '^') {
      v[out++] = '^';
      in += 2;
      continue;
    }
    size_t close = v.find('^', in + 1);
    // Up to 4 characters lets "0255" through; text without digits reads as 0 and fails the range
    // check below.
    if (close == std::string::npos || close - in - 1 > kCodeMax) return false;
    int32_t code = read_decimal(std::string_view(v).substr(in + 1, close - in - 1));
    if (code < 1 || code > 255) return false;
    v[out++] = static_cast<char>(code);
    in = close + 1;
  }
  v.resize(out);
  return true;
}

void expand_codes(std::string* value) {
  if (!try_expand_codes(value)) bad_code();
}

void bad_code_error() { bad_code(); }
