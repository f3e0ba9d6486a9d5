// Git's pattern matcher for ignore rules: `*`, `?`, bracket expressions
// (ranges, `!` or `^` negation, `[:alpha:]` and the other classes),
// backslash escapes, and in path mode `**` between slashes. Case is
// compared exactly (git's core.ignorecase false). Pure; no allocation.
#pragma once

#include <string_view>

// Whether `text` matches `pattern` whole. In `path_mode`, `*`, `?` and a
// bracket expression never match a '/', while `**/` at the start, `/**/`
// inside and `/**` at the end match any number of whole directories. A
// malformed pattern (an unclosed `[`, an unknown class name) matches nothing.
bool wildmatch(std::string_view pattern, std::string_view text, bool path_mode);
