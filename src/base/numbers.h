// Numbers as the reports print them.
#pragma once

#include <cstdint>
#include <string>

// n in decimal with a comma between groups of three digits ("65,520").
// Negative values held in 32 bits show as their unsigned equivalent.
std::string group_digits(uint32_t n);
// The same for counts that need 64 bits (bytes of many files).
std::string group_digits64(uint64_t n);

// Seconds as "h:mm:ss", hours with as many digits as they need.
std::string format_elapsed(int64_t seconds);
