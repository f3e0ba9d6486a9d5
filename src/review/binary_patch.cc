#include "review/binary_patch.h"

#include <zlib.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <new>

#include "review/base85.h"

namespace {

// zlib counts a call's input in 32 bits.
constexpr size_t kMaxChunk = size_t{1} << 30;
// A base-85 line's bytes.
constexpr size_t kLineBytes = 52;

// A deflate stream that ends with its scope, also when an append throws.
struct deflate_stream {
  z_stream z{};
  bool open = false;
  ~deflate_stream() {
    if (open) deflateEnd(&z);
  }
};

void append_literal(std::string* out, std::string_view data) {
  char digits[24];
  char* end = std::to_chars(digits, digits + sizeof digits, data.size()).ptr;
  out->append("literal ");
  out->append(digits, end);
  out->push_back('\n');
  append_deflated_lines(out, data);
  out->push_back('\n');
}

}  // namespace

void append_deflated_lines(std::string* out, std::string_view data) {
  deflate_stream stream;
  z_stream& z = stream.z;
  // git deflates a binary patch at the fastest level.
  if (deflateInit(&z, Z_BEST_SPEED) != Z_OK) throw std::bad_alloc();
  stream.open = true;
  // Deflated bytes pass through a buffer of whole lines; only the last line
  // of the stream is written short.
  unsigned char buf[kLineBytes * 320];
  size_t held = 0;  // bytes at the buffer's start that make no whole line yet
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
    z.next_out = buf + held;
    z.avail_out = static_cast<uInt>(sizeof buf - held);
    rc = deflate(&z, left == 0 ? Z_FINISH : Z_NO_FLUSH);
    const size_t have = sizeof buf - z.avail_out;
    const size_t lines = rc == Z_STREAM_END ? have : have / kLineBytes * kLineBytes;
    append_base85_lines(out, std::string_view(reinterpret_cast<const char*>(buf), lines));
    std::memmove(buf, buf + lines, have - lines);
    held = have - lines;
  }
  // With room for output and input at hand zlib always goes on: another end
  // is a fault of zlib itself.
  if (rc != Z_STREAM_END) throw std::bad_alloc();
}

void append_binary_hunks(std::string* out, std::string_view old_text, std::string_view new_text) {
  out->append("GIT binary patch\n");
  append_literal(out, new_text);
  append_literal(out, old_text);
}
