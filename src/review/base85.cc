/*
 * Encodes bytes as base-85 text: the line writer cuts data into pieces and has the group encoder
 * append each one's digits.
 */
#include "review/base85.h"

#include <cstdint>

namespace {

constexpr char kDigits[] =
    "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz!#$%&()*+-;<=>?@^_`{|}~";

// A multiple of four, so only the last line can need padding.
constexpr size_t kLineBytes = 52;

}  // namespace

void append_base85(std::string* out, std::string_view bytes) {
  for (size_t at = 0; at < bytes.size(); at += 4) {
    uint32_t group = 0;
    for (size_t i = 0; i < 4; ++i) {
      // Without the unsigned cast, a byte above 0x7f could sign-extend over the group's earlier
      // bytes.
      const uint32_t byte = at + i < bytes.size() ? static_cast<unsigned char>(bytes[at + i]) : 0;
      group = group << 8 | byte;
    }
    char digits[5];
    // Remainders come least significant first, so digits fill backwards; five suffice, as 85^5
    // exceeds 2^32.
    for (int i = 4; i >= 0; --i) {
      digits[i] = kDigits[group % 85];
      group /= 85;
    }
    out->append(digits, sizeof digits);
  }
}

void append_base85_lines(std::string* out, std::string_view data) {
  // The 8 covers a short last line: 53 bytes reserve 65 + 2 + 8 = 75 and write 74.
  out->reserve(out->size() + data.size() / 4 * 5 + data.size() / kLineBytes * 2 + 8);
  for (size_t at = 0; at < data.size(); at += kLineBytes) {
    const std::string_view line = data.substr(at, kLineBytes);
    const size_t n = line.size();
    out->push_back(static_cast<char>(n <= 26 ? 'A' + n - 1 : 'a' + n - 27));
    append_base85(out, line);
    out->push_back('\n');
  }
}
