#include "review/binary_patch.h"

#include <zlib.h>

#include <algorithm>
#include <charconv>
#include <new>

#include "review/base85.h"

namespace {

// zlib counts a call's input in 32 bits.
constexpr size_t kMaxChunk = size_t{1} << 30;

void append_literal(std::string* out, std::string_view data) {
  char digits[24];
  char* end = std::to_chars(digits, digits + sizeof digits, data.size()).ptr;
  out->append("literal ");
  out->append(digits, end);
  out->push_back('\n');
  append_base85_lines(out, deflate_bytes(data));
  out->push_back('\n');
}

}  // namespace

std::string deflate_bytes(std::string_view data) {
  z_stream z{};
  // git deflates a binary patch at the fastest level.
  if (deflateInit(&z, Z_BEST_SPEED) != Z_OK) throw std::bad_alloc();
  std::string out(deflateBound(&z, data.size()), '\0');
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = 0;
  size_t left = data.size();
  const char* in = data.data();
  int rc = Z_OK;
  while (rc == Z_OK) {
    if (z.avail_in == 0) {
      const size_t take = std::min(left, kMaxChunk);
      z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in));
      z.avail_in = static_cast<uInt>(take);
      in += take;
      left -= take;
    }
    const size_t room = out.size() - z.total_out;
    z.avail_out = static_cast<uInt>(std::min(room, kMaxChunk));
    rc = deflate(&z, left == 0 ? Z_FINISH : Z_NO_FLUSH);
  }
  const size_t written = z.total_out;
  deflateEnd(&z);
  // deflateBound leaves room for all of it: any other end is a zlib fault.
  if (rc != Z_STREAM_END) throw std::bad_alloc();
  out.resize(written);
  return out;
}

void append_binary_hunks(std::string* out, std::string_view old_text, std::string_view new_text) {
  out->append("GIT binary patch\n");
  append_literal(out, new_text);
  append_literal(out, old_text);
}
