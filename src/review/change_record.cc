#include "review/change_record.h"

#include <algorithm>
#include <cstring>

#include "base/last_byte.h"
#include "base/thread_objects.h"
#include "review/hunk_lines.h"

#include "match/find.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace {

constexpr size_t kContext = 3;

// The LFs in `text`; sets *nul when it holds a NUL byte. One pass.
size_t count_line_feeds(std::string_view text, bool* nul) {
  const char* p = text.data();
  const size_t n = text.size();
  size_t count = 0, i = 0;
#if defined(__SSE2__)
  const __m128i lf = _mm_set1_epi8('\n');
  const __m128i zero = _mm_setzero_si128();
  __m128i nuls = zero;
  while (i + 16 <= n) {
    // Byte counters, summed before they can overflow.
    __m128i counts = zero;
    for (int k = 0; k < 255 && i + 16 <= n; ++k, i += 16) {
      const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
      counts = _mm_sub_epi8(counts, _mm_cmpeq_epi8(c, lf));
      nuls = _mm_or_si128(nuls, _mm_cmpeq_epi8(c, zero));
    }
    const __m128i sums = _mm_sad_epu8(counts, zero);
    count += static_cast<size_t>(_mm_cvtsi128_si32(sums)) +
             static_cast<size_t>(_mm_extract_epi16(sums, 4));
  }
  if (_mm_movemask_epi8(nuls) != 0) *nul = true;
#endif
  for (; i < n; ++i) {
    count += p[i] == '\n';
    if (p[i] == '\0') *nul = true;
  }
  return count;
}

bool holds_nul(std::string_view text) { return memchr(text.data(), '\0', text.size()) != nullptr; }

// A line's hash, and whether its text before its final LF holds a NUL
// byte or another LF: found in one pass, eight bytes at a time. Lines with
// different hashes differ; equal hashes are checked no further (they only
// make the record give way to the diff).
struct line_facts {
  uint64_t hash;
  bool nul;
  bool lf;
};

line_facts facts_of(std::string_view line) {
  constexpr uint64_t kMul = 0x9e3779b97f4a7c15u;
  constexpr uint64_t kOnes = 0x0101010101010101u;
  constexpr uint64_t kHigh = 0x8080808080808080u;
  constexpr uint64_t kLf = kOnes * '\n';
  const bool ends_lf = !line.empty() && line.back() == '\n';
  const char* p = line.data();
  size_t n = line.size() - (ends_lf ? 1 : 0);
  // Two lanes, words taken in turn: two short chains run side by side.
  uint64_t h[2] = {(n * 2 + ends_lf) * kMul, 0x2545f4914f6cdd1du};
  uint64_t nul = 0, lf = 0;
  auto take = [&](uint64_t w, int lane) {
    // A byte of w is zero, or LF: exact for whether there is one.
    nul |= (w - kOnes) & ~w & kHigh;
    const uint64_t x = w ^ kLf;
    lf |= (x - kOnes) & ~x & kHigh;
    uint64_t& v = h[lane];
    v = (v ^ w) * kMul;
    v ^= v >> 29;
  };
  for (; n >= 16; p += 16, n -= 16) {
    uint64_t w[2];
    memcpy(w, p, 16);
    take(w[0], 0);
    take(w[1], 1);
  }
  if (n >= 8) {
    uint64_t w;
    memcpy(&w, p, 8);
    take(w, 0);
    p += 8;
    n -= 8;
  }
  if (n > 0) {
    // The last bytes, in a register (bytes put together on the stack would
    // wait for their stores); those past the end neither NUL nor LF.
    uint64_t w = 0;
    if (static_cast<size_t>(p - line.data()) + n >= 8) {  // eight bytes of the text end here
      memcpy(&w, p + n - 8, 8);
      w >>= 8 * (8 - n);
    } else {
      for (size_t k = n; k-- > 0;) w = (w << 8) | static_cast<unsigned char>(p[k]);
    }
    take(w | (~uint64_t{0} << (8 * n)), 1);
  }
  uint64_t v = (h[0] ^ (h[1] * 0xc2b2ae3d27d4eb4fu)) * 0xff51afd7ed558ccdu;
  return {v ^ (v >> 32), nul != 0, lf != 0};
}

#if defined(__x86_64__)
// The same facts for a line of at most 64 bytes before its LF, in one
// masked load and no branch on its length; another hash than facts_of's,
// which is no matter: lines of one length are all hashed by one of them.
__attribute__((target("avx512f,avx512bw"))) line_facts short_facts_avx512(
    const char* p, size_t n, bool ends_lf) {
  // Keys whose every half holds a byte above 0x7f, which no ASCII text
  // cancels.
  const __m512i keys = _mm512_set_epi64(
      0xa0761d6478bd642f, 0xe7037ed1a0b428db, 0x8ebc6af09c88c6e3, 0x589965cc75374cc3,
      0x1d8e4e27c47d124f, 0xd6e8feb86659fd93, 0xc2b2ae3d27d4eb4f, 0x165667b19e3779f9);
  const __mmask64 in = n >= 64 ? ~__mmask64{0} : (__mmask64{1} << n) - 1;
  const __m512i v = _mm512_maskz_loadu_epi8(in, p);
  const bool nul = _mm512_mask_cmpeq_epi8_mask(in, v, _mm512_setzero_si512()) != 0;
  const bool lf = _mm512_mask_cmpeq_epi8_mask(in, v, _mm512_set1_epi8('\n')) != 0;
  // Each word's halves multiplied, the word turned and added: summed over
  // the words. (The masked forms: GCC 12 warns of the others' undefined
  // source.)
  constexpr __mmask8 kAll = 0xff;
  const __m512i x = _mm512_xor_si512(v, keys);
  const __m512i turns = _mm512_set_epi64(7, 13, 19, 23, 29, 37, 41, 47);
  const __m512i mixed =
      _mm512_add_epi64(_mm512_maskz_mul_epu32(kAll, x, _mm512_maskz_srli_epi64(kAll, x, 32)),
                       _mm512_maskz_rolv_epi64(kAll, x, turns));
  uint64_t words[8];  // unaligned: some compilers do not align the stack to 64
  _mm512_storeu_si512(words, mixed);
  uint64_t sum = 0;
  for (uint64_t w : words) sum += w;
  uint64_t h = (sum ^ ((n * 2 + ends_lf) * 0x9e3779b97f4a7c15u)) * 0xff51afd7ed558ccdu;
  h ^= h >> 33;
  h *= 0xc4ceb9fe1a85ec53u;
  return {h ^ (h >> 29), nul, lf};
}

bool has_avx512() { return widest_vectors() == vector_width::k64; }
#endif

line_facts facts_of_line(std::string_view line) {
#if defined(__x86_64__)
  static const bool wide = has_avx512();
  const bool ends_lf = !line.empty() && line.back() == '\n';
  const size_t n = line.size() - (ends_lf ? 1 : 0);
  if (wide && n <= 64) return short_facts_avx512(line.data(), n, ends_lf);
#endif
  return facts_of(line);
}

// The table disjoint() keeps on each thread.
struct hash_slots {
  std::vector<uint32_t> slots;
};

// Whether no hash stands in two of the lists. Open addressing over one
// table kept by the thread from file to file: a hash's low bits choose its
// slot, which holds 30 of its high bits and, in its two low bits, the list
// it came from (half the memory of whole hashes: two hashes alike in all
// those bits only make the record give way).
bool disjoint(const std::vector<uint64_t>* const* lists, size_t count, const size_t* sizes) {
  size_t total = 0;
  for (size_t l = 0; l < count; ++l) total += sizes[l];
  size_t capacity = 16;
  while (capacity < total + total / 2) capacity <<= 1;
  std::vector<uint32_t>& slots = thread_object<hash_slots>().slots;
  slots.assign(capacity, 0);
  const size_t mask = capacity - 1;
  for (size_t l = 0; l < count; ++l) {
    const uint32_t from = static_cast<uint32_t>(l + 1);  // 0 marks a free slot
    const uint64_t* hashes = lists[l]->data();
    for (size_t k = 0; k < sizes[l]; ++k) {
#if defined(__GNUC__)
      // The slots are far apart: the one needed a few keys on is fetched now.
      constexpr size_t kAhead = 8;
      if (k + kAhead < sizes[l]) __builtin_prefetch(&slots[hashes[k + kAhead] & mask], 1);
#endif
      const uint32_t key = static_cast<uint32_t>(hashes[k] >> 32) << 2 | from;
      for (size_t s = hashes[k] & mask;; s = (s + 1) & mask) {
        const uint32_t slot = slots[s];
        if (slot == 0) {
          slots[s] = key;
          break;
        }
        if ((slot ^ key) >> 2 == 0) {
          if (slot != key) return false;
          break;
        }
      }
    }
  }
  return true;
}

void ring_push(change_record* r, std::string_view line) {
  if (r->ring_count < kContext) {
    r->ring[(r->ring_first + r->ring_count++) % kContext].assign(line);
  } else {
    r->ring[r->ring_first].assign(line);
    r->ring_first = (r->ring_first + 1) % kContext;
  }
}

// The ring's lines, oldest first, as context of the open hunk.
void ring_to_body(change_record* r) {
  for (size_t k = 0; k < r->ring_count; ++k)
    append_hunk_line(&r->body, ' ', r->ring[(r->ring_first + k) % kContext], r->colour);
  r->ring_first = r->ring_count = 0;
}

// The body's lines not yet in a segment go into one: the open hunk's last
// one, when that ends where they start.
void show_body(change_record* r) {
  if (r->body_shown == r->body.size()) return;
  const size_t open_from = r->hunks.empty() ? 0 : r->hunks.back().end_segment;
  if (r->segments.size() > open_from && !r->segments.back().plus &&
      r->segments.back().end == r->body_shown) {
    r->segments.back().end = r->body.size();
  } else {
    r->segments.push_back({false, r->body_shown, r->body.size()});
  }
  r->body_shown = r->body.size();
}

// A run's new lines follow its old ones, in the body: a hunk is then one
// piece to write, and the copy is made here, by the thread treating the
// file, not by the one writing the patch.
void end_run_of_changes(change_record* r) {
  if (!r->run_open) return;
  r->body.append(r->plus);
  r->plus.clear();
  r->plus_shown = 0;
  r->run_open = false;
}

void close_hunk(change_record* r) {
  end_run_of_changes(r);
  if (!r->hunk_open) return;
  show_body(r);
  const size_t trail = r->gap < kContext ? r->gap : kContext;
  const size_t first = r->hunks.empty() ? 0 : r->hunks.back().end_segment;
  r->hunks.push_back(
      {r->hunk_lo, r->after_last_change + trail - r->hunk_lo, first, r->segments.size()});
  r->hunk_open = false;
}

// One unchanged line, taken one at a time: while it is context of the
// open hunk or its hash is wanted.
bool wants_lines_one_by_one(const change_record& r) {
  return (r.hunk_open && r.gap < kContext) || (r.changes > 0 && r.hashing_same);
}

void take_same_line(change_record* r, std::string_view line) {
  if (r->hunk_open && r->gap < kContext) append_hunk_line(&r->body, ' ', line, r->colour);
  else ring_push(r, line);
  if (r->changes > 0 && r->hashing_same) {
    // Only while the changes stay dense: sparse ones need no hashes (see
    // finish_record).
    const size_t since = r->lines - r->first_change;
    if (since >= 64 && r->changes * 4 <= since) r->hashing_same = false;
    else r->same_hashes.push_back(facts_of_line(line).hash);
  }
  r->gap += 1;
  r->lines += 1;
}

}  // namespace

void clear_record(change_record* r) {
  r->given_up = false;
  r->hunks.clear();
  r->body.clear();
  r->plus.clear();
  r->segments.clear();
  r->body_shown = r->plus_shown = 0;
  r->lines = r->changes = r->first_change = r->after_last_change = 0;
  r->bytes = 0;
  r->unterminated = false;
  r->hunk_open = false;
  r->hunk_lo = r->gap = 0;
  r->ring_first = r->ring_count = 0;
  r->run_open = false;
  r->old_hashes.clear();
  r->new_hashes.clear();
  r->same_hashes.clear();
  r->hashing_same = true;
  r->same_hashed_at_last = 0;
  r->same_complete_at_last = true;
}

void reserve_record(change_record* r, uint64_t size) {
  // Beyond the bound the buffers grow as they must: their steps are few.
  constexpr uint64_t kMost = uint64_t{64} << 20;
  const uint64_t room = std::min(size + size / (r->colour ? 4 : 8) + 256, kMost);
  // The body holds the old lines and the new ones: twice the file; the
  // new lines of one run wait in `plus`.
  r->body.reserve(std::min(2 * room, 2 * kMost));
  r->plus.reserve(std::min<uint64_t>(room, 1 << 16));
}

void record_same(change_record* r, std::string_view bytes) {
  if (r->given_up || bytes.empty()) return;
  if (r->unterminated) {
    // A line was cut, or bytes follow the last one.
    r->given_up = true;
    return;
  }
  end_run_of_changes(r);
  r->bytes += bytes.size();
  const char* p = bytes.data();
  size_t at = 0;
  while (at < bytes.size() && wants_lines_one_by_one(*r)) {
    const void* lf = memchr(p + at, '\n', bytes.size() - at);
    const size_t end = lf ? static_cast<size_t>(static_cast<const char*>(lf) - p) + 1 : bytes.size();
    const std::string_view line = bytes.substr(at, end - at);
    if (holds_nul(line)) {
      r->given_up = true;
      return;
    }
    take_same_line(r, line);
    at = end;
  }
  if (at == bytes.size()) {
    r->unterminated = bytes.back() != '\n';
    return;
  }
  // The rest is counted, and its last lines kept for the next hunk.
  const std::string_view rest = bytes.substr(at);
  bool nul = false;
  size_t count = count_line_feeds(rest, &nul);
  if (nul) {
    r->given_up = true;
    return;
  }
  r->unterminated = rest.back() != '\n';
  if (r->unterminated) ++count;
  size_t start = rest.size();
  size_t end = r->unterminated ? rest.size() : rest.size() - 1;
  for (size_t k = 0; k < kContext && k < count; ++k) {
    const void* lf = last_byte(rest.data(), '\n', end);
    if (!lf) {
      start = 0;
      break;
    }
    start = static_cast<size_t>(static_cast<const char*>(lf) - rest.data()) + 1;
    end = start - 1;
  }
  for (size_t from = start; from < rest.size();) {
    const void* lf = memchr(rest.data() + from, '\n', rest.size() - from);
    const size_t to = lf ? static_cast<size_t>(static_cast<const char*>(lf) - rest.data()) + 1
                         : rest.size();
    ring_push(r, rest.substr(from, to - from));
    from = to;
  }
  r->gap += count;
  r->lines += count;
}

void record_line(change_record* r, std::string_view old_line, std::string_view new_line) {
  if (r->given_up) return;
  if (old_line == new_line) {
    record_same(r, old_line);
    return;
  }
  const bool old_lf = !old_line.empty() && old_line.back() == '\n';
  const bool new_lf = !new_line.empty() && new_line.back() == '\n';
  if (r->unterminated || old_line.empty() || new_line.empty() || old_lf != new_lf) {
    r->given_up = true;
    return;
  }
  const line_facts old_facts = facts_of_line(old_line), new_facts = facts_of_line(new_line);
  if (old_facts.nul || new_facts.nul || old_facts.lf || new_facts.lf) {
    r->given_up = true;
    return;
  }
  if (!r->run_open) {
    if (r->hunk_open && r->gap <= 2 * kContext) {
      ring_to_body(r);  // the lines between the two changes
    } else {
      close_hunk(r);
      r->hunk_open = true;
      r->hunk_lo = r->lines - r->ring_count;
      ring_to_body(r);
    }
    r->run_open = true;
  }
  append_hunk_line(&r->body, '-', old_line, r->colour);
  append_hunk_line(&r->plus, '+', new_line, r->colour);
  r->old_hashes.push_back(old_facts.hash);
  r->new_hashes.push_back(new_facts.hash);
  if (r->changes == 0) r->first_change = r->lines;
  r->changes += 1;
  r->lines += 1;
  r->bytes += old_line.size();
  r->unterminated = !old_lf;
  r->gap = 0;
  r->after_last_change = r->lines;
  r->same_hashed_at_last = r->same_hashes.size();
  r->same_complete_at_last = r->hashing_same;
}

// The diff (line_diff.h) pairs lines as they stand when, between the first
// and the last change, at most half the lines changed. Otherwise it looks
// for lines to pair elsewhere; it can find none when no text of a changed
// line occurs among the other side's lines there, nor an unchanged line's
// among the changed ones: every line it can pair is then an unchanged one,
// each occurs as often on both sides and in the same order, and whichever
// of its ways the diff takes, it pairs them where they stand.
bool finish_record(change_record* r) {
  close_hunk(r);
  if (r->given_up) return false;
  if (r->changes == 0) return true;
  const size_t middle = r->after_last_change - r->first_change;
  if (2 * static_cast<uint64_t>(middle) >= UINT32_MAX) return false;  // the diff gives one change
  if (2 * r->changes <= middle) return true;
  if (!r->same_complete_at_last) return false;
  const std::vector<uint64_t>* lists[] = {&r->old_hashes, &r->new_hashes, &r->same_hashes};
  const size_t sizes[] = {r->old_hashes.size(), r->new_hashes.size(), r->same_hashed_at_last};
  return disjoint(lists, 3, sizes);
}
