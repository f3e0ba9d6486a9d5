#include "review/line_diff.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>

std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  lines.reserve(static_cast<size_t>(std::count(text.begin(), text.end(), '\n')) + 1);
  size_t at = 0;
  while (at < text.size()) {
    const void* lf = std::memchr(text.data() + at, '\n', text.size() - at);
    size_t end = lf ? static_cast<size_t>(static_cast<const char*>(lf) - text.data()) + 1
                    : text.size();
    lines.push_back(text.substr(at, end - at));
    at = end;
  }
  return lines;
}

namespace {

// Numbers distinct lines so that the diff compares integers. Open
// addressing in one array, no allocation per line; each slot holds part of
// its line's hash, so that a probe rarely looks at another line's text.
class line_numbers {
 public:
  explicit line_numbers(size_t lines) {
    size_t capacity = 16;
    while (capacity < 2 * lines) capacity <<= 1;
    slots_.assign(capacity, 0);
    mask_ = capacity - 1;
    text_.reserve(lines);
  }

  uint32_t id(std::string_view line) {
    uint64_t h = std::hash<std::string_view>{}(line);
    uint64_t tag = h & 0xffffffff00000000u;
    for (size_t s = static_cast<size_t>(h) & mask_;; s = (s + 1) & mask_) {
      uint64_t slot = slots_[s];
      if (slot == 0) {
        text_.push_back(line);
        slots_[s] = tag | text_.size();
        return static_cast<uint32_t>(text_.size() - 1);
      }
      if ((slot & 0xffffffff00000000u) == tag) {
        uint32_t id = static_cast<uint32_t>(slot) - 1;
        if (text_[id] == line) return id;
      }
    }
  }

  size_t count() const { return text_.size(); }

 private:
  std::vector<uint64_t> slots_;  // hash tag | id + 1; 0 when free
  std::vector<std::string_view> text_;  // by id
  size_t mask_ = 0;
};

// Corresponding parts of the two sides still to be matched: a[a0, a1)
// against b[b0, b1).
struct gap {
  size_t a0, a1, b0, b1;
};

// Bounds on the work (about one unit per line looked at), so that the worst
// case stays near linear. Past the global budget, a gap is matched only
// line for line in place.
constexpr size_t kBudgetPerLine = 32;
constexpr size_t kBudgetBase = size_t{1} << 20;
// Myers runs on a gap while its edit distance stays within this bound; the
// trace it keeps to recover the path is quadratic in it.
constexpr ptrdiff_t kMaxEditDistance = 256;
constexpr size_t kMyersWorkPerLine = 64;
constexpr size_t kMyersWorkBase = size_t{1} << 16;

class differ {
 public:
  differ(std::vector<uint32_t> a, std::vector<uint32_t> b, size_t distinct)
      : a_(std::move(a)),
        b_(std::move(b)),
        a_kept_(a_.size(), 0),
        b_kept_(b_.size(), 0),
        count_a_(distinct, 0),
        count_b_(distinct, 0),
        where_b_(distinct, 0),
        budget_(kBudgetPerLine * (a_.size() + b_.size()) + kBudgetBase) {}

  // Marks the lines kept on each side; what is left unmarked changes.
  void run() {
    // An explicit work list: nested gaps may be many.
    todo_.push_back({0, a_.size(), 0, b_.size()});
    while (!todo_.empty()) {
      gap g = todo_.back();
      todo_.pop_back();
      match(g);
    }
  }

  const std::vector<uint8_t>& a_kept() const { return a_kept_; }
  const std::vector<uint8_t>& b_kept() const { return b_kept_; }

 private:
  void keep(size_t i, size_t j) {
    a_kept_[i] = 1;
    b_kept_[j] = 1;
  }

  void match(gap g) {
    while (g.a0 < g.a1 && g.b0 < g.b1 && a_[g.a0] == b_[g.b0]) keep(g.a0++, g.b0++);
    while (g.a0 < g.a1 && g.b0 < g.b1 && a_[g.a1 - 1] == b_[g.b1 - 1]) keep(--g.a1, --g.b1);
    if (g.a0 == g.a1 || g.b0 == g.b1) return;
    size_t lines = (g.a1 - g.a0) + (g.b1 - g.b0);
    if (work_ + 4 * lines <= budget_) {
      work_ += 4 * lines;
      if (anchor_on_unique_lines(g)) return;
      size_t limit = std::min(budget_ - work_, kMyersWorkPerLine * lines + kMyersWorkBase);
      if (myers(g, limit)) return;
    }
    match_in_place(g);
  }

  // Patience: the longest run, in order on both sides, of lines that occur
  // once in each. Those are kept and the gaps between them queued. False
  // when there is no such line.
  bool anchor_on_unique_lines(const gap& g) {
    for (size_t i = g.a0; i < g.a1; ++i) {
      uint8_t& c = count_a_[a_[i]];
      if (c < 2) ++c;
    }
    for (size_t j = g.b0; j < g.b1; ++j) {
      uint8_t& c = count_b_[b_[j]];
      if (c < 2) ++c;
      where_b_[b_[j]] = static_cast<uint32_t>(j);
    }
    unique_.clear();
    for (size_t i = g.a0; i < g.a1; ++i) {
      uint32_t id = a_[i];
      if (count_a_[id] == 1 && count_b_[id] == 1) unique_.push_back({i, where_b_[id]});
    }
    for (size_t i = g.a0; i < g.a1; ++i) count_a_[a_[i]] = 0;
    for (size_t j = g.b0; j < g.b1; ++j) count_b_[b_[j]] = 0;
    if (unique_.empty()) return false;

    // Longest increasing subsequence of the b positions (patience sorting).
    size_t k = unique_.size();
    tails_.clear();
    before_.assign(k, SIZE_MAX);
    for (size_t u = 0; u < k; ++u) {
      // Lines mostly keep their order: extending the longest run is common.
      size_t at = tails_.size();
      if (!tails_.empty() && unique_[tails_.back()].b > unique_[u].b)
        at = static_cast<size_t>(
            std::lower_bound(tails_.begin(), tails_.end(), unique_[u].b,
                             [&](size_t t, size_t b) { return unique_[t].b < b; }) -
            tails_.begin());
      if (at > 0) before_[u] = tails_[at - 1];
      if (at == tails_.size()) tails_.push_back(u);
      else tails_[at] = u;
    }
    work_ += k;

    size_t next_a = g.a1, next_b = g.b1;
    for (size_t u = tails_.back(); u != SIZE_MAX; u = before_[u]) {
      size_t i = unique_[u].a, j = unique_[u].b;
      keep(i, j);
      todo_.push_back({i + 1, next_a, j + 1, next_b});
      next_a = i;
      next_b = j;
    }
    todo_.push_back({g.a0, next_a, g.b0, next_b});
    return true;
  }

  // Myers' greedy O(ND) search for a shortest edit script, given up (false)
  // past kMaxEditDistance or `limit` units of work. The matches it keeps are
  // those its snakes compared equal, so the result is right whatever path
  // it ends on.
  bool myers(const gap& g, size_t limit) {
    const ptrdiff_t n = static_cast<ptrdiff_t>(g.a1 - g.a0);
    const ptrdiff_t m = static_cast<ptrdiff_t>(g.b1 - g.b0);
    const uint32_t* a = a_.data() + g.a0;
    const uint32_t* b = b_.data() + g.b0;
    const ptrdiff_t max_d = std::min(n + m, kMaxEditDistance);
    // Furthest x on each diagonal k = x - y, at v[k + offset].
    const ptrdiff_t offset = max_d + 1;
    v_.assign(static_cast<size_t>(2 * max_d + 3), 0);
    // trace_: after step d, x on diagonals -d, -d + 2, ..., d, from
    // d * (d + 1) / 2 on.
    trace_.clear();
    size_t cost = 0;
    for (ptrdiff_t d = 0; d <= max_d; ++d) {
      for (ptrdiff_t k = -d; k <= d; k += 2) {
        ptrdiff_t x = (k == -d || (k != d && v_[k - 1 + offset] < v_[k + 1 + offset]))
                          ? v_[k + 1 + offset]
                          : v_[k - 1 + offset] + 1;
        const ptrdiff_t start = x;
        ptrdiff_t y = x - k;
        while (x < n && y < m && a[x] == b[y]) {
          ++x;
          ++y;
        }
        cost += static_cast<size_t>(x - start) + 1;
        v_[k + offset] = x;
        if (x >= n && y >= m) {
          keep_path(g, d, k, x);
          work_ += cost;
          return true;
        }
      }
      for (ptrdiff_t k = -d; k <= d; k += 2) trace_.push_back(v_[k + offset]);
      cost += static_cast<size_t>(d) + 1;
      if (cost > limit) break;
    }
    work_ += std::min(cost, limit);
    return false;
  }

  ptrdiff_t traced(ptrdiff_t d, ptrdiff_t k) const {
    return trace_[static_cast<size_t>(d * (d + 1) / 2 + (k + d) / 2)];
  }

  // Walks back from x on diagonal k after step d, keeping the snakes.
  void keep_path(const gap& g, ptrdiff_t d, ptrdiff_t k, ptrdiff_t x) {
    for (; d > 0; --d) {
      bool down = k == -d || (k != d && traced(d - 1, k - 1) < traced(d - 1, k + 1));
      ptrdiff_t from_k = down ? k + 1 : k - 1;
      ptrdiff_t from_x = traced(d - 1, from_k);
      for (ptrdiff_t s = down ? from_x : from_x + 1; s < x; ++s)
        keep(g.a0 + static_cast<size_t>(s), g.b0 + static_cast<size_t>(s - k));
      x = from_x;
      k = from_k;
    }
    for (ptrdiff_t s = 0; s < x; ++s) keep(g.a0 + static_cast<size_t>(s), g.b0 + static_cast<size_t>(s));
  }

  // The last resort: when both sides have as many lines, keep those equal at
  // the same place (lines replaced one for one); otherwise the gap is one
  // replacement.
  void match_in_place(const gap& g) {
    if (g.a1 - g.a0 != g.b1 - g.b0) return;
    for (size_t i = g.a0, j = g.b0; i < g.a1; ++i, ++j)
      if (a_[i] == b_[j]) keep(i, j);
  }

  struct unique_match {
    size_t a;
    uint32_t b;
  };

  std::vector<uint32_t> a_, b_;
  std::vector<uint8_t> a_kept_, b_kept_;
  // Scratch by line number, zero between uses.
  std::vector<uint8_t> count_a_, count_b_;
  std::vector<uint32_t> where_b_;
  std::vector<gap> todo_;
  std::vector<unique_match> unique_;
  std::vector<size_t> tails_, before_;
  std::vector<ptrdiff_t> v_, trace_;
  size_t work_ = 0;
  size_t budget_;
};

}  // namespace

std::vector<line_change> diff_lines(const std::vector<std::string_view>& a,
                                    const std::vector<std::string_view>& b) {
  size_t head = 0;
  while (head < a.size() && head < b.size() && a[head] == b[head]) ++head;
  size_t tail = 0;
  while (tail < a.size() - head && tail < b.size() - head &&
         a[a.size() - 1 - tail] == b[b.size() - 1 - tail])
    ++tail;
  const size_t n = a.size() - head - tail, m = b.size() - head - tail;
  std::vector<line_change> changes;
  if (n == 0 && m == 0) return changes;
  if (n == 0 || m == 0 || n + m >= UINT32_MAX) {
    changes.push_back({head, n, head, m});
    return changes;
  }

  line_numbers numbers(n + m);
  std::vector<uint32_t> a_ids(n), b_ids(m);
  for (size_t i = 0; i < n; ++i) a_ids[i] = numbers.id(a[head + i]);
  for (size_t j = 0; j < m; ++j) b_ids[j] = numbers.id(b[head + j]);
  differ d(std::move(a_ids), std::move(b_ids), numbers.count());
  d.run();

  // Kept lines pair off in order; each run of lines between two pairs is
  // one change.
  const std::vector<uint8_t>& a_kept = d.a_kept();
  const std::vector<uint8_t>& b_kept = d.b_kept();
  size_t i = 0, j = 0;
  while (i <= n && j <= m) {
    size_t i_end = i, j_end = j;
    while (i_end < n && !a_kept[i_end]) ++i_end;
    while (j_end < m && !b_kept[j_end]) ++j_end;
    if (i_end > i || j_end > j) changes.push_back({head + i, i_end - i, head + j, j_end - j});
    i = i_end + 1;
    j = j_end + 1;
  }
  return changes;
}
