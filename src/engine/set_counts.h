// What each set found in one file. A rename map may hold 100,000 sets of
// which a file meets a few: the counts are kept by set with a list of the
// sets that found something, so that starting a file, taking its counts
// back and adding them to the run's cost nothing for the sets that found
// nothing there.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

class set_counts {
 public:
  // All of `sets` sets at zero.
  void reset(size_t sets) {
    if (count_.size() == sets) {
      clear();
      return;
    }
    count_.assign(sets, 0);
    found_.clear();
  }
  // Every count back to zero.
  void clear() {
    for (uint32_t set : found_) count_[set] = 0;
    found_.clear();
  }
  void add(size_t set, uint64_t n) {
    if (n == 0) return;
    if (count_[set] == 0) found_.push_back(static_cast<uint32_t>(set));
    count_[set] += n;
  }
  // Calls `f(set, count)` for each set that found something.
  template <typename F>
  void for_each_found(F f) const {
    for (uint32_t set : found_) f(set, count_[set]);
  }

 private:
  std::vector<uint64_t> count_;  // by set; 64 bits, so that none wraps to zero
  std::vector<uint32_t> found_;  // the sets whose count is not zero
};
