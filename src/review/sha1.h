// SHA-1, the hash git names its objects by: the patch's "index" line names
// a binary file's old and new content by their blob ids, and `git apply`
// checks them.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// A hash being computed over bytes that come in pieces.
struct sha1_context {
  std::array<uint32_t, 5> h = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476, 0xC3D2E1F0};
  std::array<uint8_t, 64> block{};  // bytes of the block not yet full
  size_t used = 0;                  // how many of them
  uint64_t length = 0;              // bytes taken in all
};

// Takes `bytes` into the hash.
void sha1_update(sha1_context* ctx, std::string_view bytes);
// The digest of all the bytes taken; leaves `*ctx` spent (update it no more).
std::array<uint8_t, 20> sha1_final(sha1_context* ctx);

// The digest of `bytes` as 40 lower-case hex digits.
std::string sha1_hex(std::string_view bytes);

// git's id of a blob holding `content`: the SHA-1 of "blob <size>\0" and the
// content, as 40 lower-case hex digits (what `git hash-object` prints).
std::string git_blob_id(std::string_view content);
