// The keywords outside SET blocks.
#pragma once

#include <string_view>
#include <vector>

// Handles one control keyword (upper-cased, spaces removed) with its value.
// Every error ends the run.
void do_control_keyword(std::string_view keyword, std::string_view value);

// The names of every control keyword do_control_keyword accepts.
std::vector<std::string_view> control_keyword_names();
