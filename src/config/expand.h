// %name% environment references and ^code^ character codes.
#pragma once

#include <string>
#include <string_view>

// The line with every %name% replaced by the variable's value and "%%" by
// '%'. A missing closing '%', an unknown variable, a name of more than 99
// characters or a result of more than kLineMax characters ends the run.
std::string expand_env(std::string_view line);

// Replaces every ^code^ in `value` by the character with that code, and
// "^^" by '^'. Errors end the run.
void expand_codes(std::string* value);

// The same without ending the run: false, with `value` in some state
// between, when a code is not valid.
bool try_expand_codes(std::string* value);

// Ends the run with the message of a code that is not valid.
[[noreturn]] void bad_code_error();
