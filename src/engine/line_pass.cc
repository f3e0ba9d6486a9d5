#include "engine/line_pass.h"
// Not built yet.
line_pass_result rewrite_lines() { return {}; }
bool is_blank_line(std::string_view) { return false; }
char* append_limited(char* dst, std::string_view, size_t) { return dst; }
