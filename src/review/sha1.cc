#include "review/sha1.h"

#include <algorithm>
#include <charconv>

namespace {

uint32_t rotl(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

uint32_t load_be32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
         static_cast<uint32_t>(p[2]) << 8 | static_cast<uint32_t>(p[3]);
}

// The rounds' functions, each a type of its own so that every run of rounds
// is compiled with its function inline.
constexpr auto choose = [](uint32_t b, uint32_t c, uint32_t d) { return (b & c) | (~b & d); };
constexpr auto parity = [](uint32_t b, uint32_t c, uint32_t d) { return b ^ c ^ d; };
constexpr auto majority = [](uint32_t b, uint32_t c, uint32_t d) {
  return (b & c) | (b & d) | (c & d);
};

// One 64-byte block into the state: the eighty words of the schedule, then
// eighty rounds in four runs of twenty, five rounds at a time with the
// working variables named anew in each instead of moved (after five they
// stand where they began), every round's function inline.
void compress(std::array<uint32_t, 5>& h, const uint8_t* block) {
  uint32_t w[80];
  for (int t = 0; t < 16; ++t) w[t] = load_be32(block + 4 * t);
  for (int t = 16; t < 80; ++t) w[t] = rotl(w[t - 3] ^ w[t - 8] ^ w[t - 14] ^ w[t - 16], 1);
  const auto round = [&w](auto f, uint32_t k, int t, uint32_t a, uint32_t& b, uint32_t c,
                          uint32_t d, uint32_t& e) __attribute__((always_inline)) {
    e += rotl(a, 5) + f(b, c, d) + k + w[t];
    b = rotl(b, 30);
  };
  uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4];
  const auto twenty = [&](auto f, uint32_t k, int first) __attribute__((always_inline)) {
    for (int t = first; t < first + 20; t += 5) {
      round(f, k, t, a, b, c, d, e);
      round(f, k, t + 1, e, a, b, c, d);
      round(f, k, t + 2, d, e, a, b, c);
      round(f, k, t + 3, c, d, e, a, b);
      round(f, k, t + 4, b, c, d, e, a);
    }
  };
  twenty(choose, 0x5A827999, 0);
  twenty(parity, 0x6ED9EBA1, 20);
  twenty(majority, 0x8F1BBCDC, 40);
  twenty(parity, 0xCA62C1D6, 60);
  h[0] += a;
  h[1] += b;
  h[2] += c;
  h[3] += d;
  h[4] += e;
}

std::string hex(const std::array<uint8_t, 20>& digest) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(40);
  for (uint8_t byte : digest) {
    out.push_back(kDigits[byte >> 4]);
    out.push_back(kDigits[byte & 15]);
  }
  return out;
}

}  // namespace

void sha1_update(sha1_context* ctx, std::string_view bytes) {
  const auto* p = reinterpret_cast<const uint8_t*>(bytes.data());
  size_t n = bytes.size();
  ctx->length += n;
  if (ctx->used) {
    const size_t take = std::min(n, ctx->block.size() - ctx->used);
    std::copy(p, p + take, ctx->block.begin() + ctx->used);
    ctx->used += take;
    p += take;
    n -= take;
    if (ctx->used < ctx->block.size()) return;
    compress(ctx->h, ctx->block.data());
    ctx->used = 0;
  }
  for (; n >= 64; p += 64, n -= 64) compress(ctx->h, p);
  std::copy(p, p + n, ctx->block.begin());
  ctx->used = n;
}

std::array<uint8_t, 20> sha1_final(sha1_context* ctx) {
  const uint64_t bits = ctx->length * 8;
  // A 1 bit, zeros up to 8 bytes short of a block's end, then the length.
  uint8_t pad[72] = {0x80};
  const size_t zeros = (ctx->used < 56 ? 56 : 120) - ctx->used;
  for (int i = 0; i < 8; ++i) pad[zeros + i] = static_cast<uint8_t>(bits >> (56 - 8 * i));
  sha1_update(ctx, std::string_view(reinterpret_cast<const char*>(pad), zeros + 8));
  std::array<uint8_t, 20> digest;
  for (int i = 0; i < 5; ++i)
    for (int j = 0; j < 4; ++j) digest[4 * i + j] = static_cast<uint8_t>(ctx->h[i] >> (24 - 8 * j));
  return digest;
}

std::string sha1_hex(std::string_view bytes) {
  sha1_context ctx;
  sha1_update(&ctx, bytes);
  return hex(sha1_final(&ctx));
}

std::string git_blob_id(std::string_view content) {
  char header[32] = "blob ";
  char* end = std::to_chars(header + 5, header + sizeof header - 1, content.size()).ptr;
  *end++ = '\0';
  sha1_context ctx;
  sha1_update(&ctx, std::string_view(header, static_cast<size_t>(end - header)));
  sha1_update(&ctx, content);
  return hex(sha1_final(&ctx));
}
