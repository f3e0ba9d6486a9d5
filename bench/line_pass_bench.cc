// Throughput of the line pass over text whose lines average 60 characters,
// with one in seven lines holding the search string, for sets of every kind
// and for many sets whose strings never occur.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <random>
#include <string>
#include <unistd.h>

#include "engine/line_pass.h"
#include "base/end_run.h"
#include "run/run_state.h"
#include "run/serial_pass.h"

namespace {

// Builds the text on the first call only; path then stays non-empty, so later benchmarks get the
// same file. The fixed seed gives every run the same bytes, which keeps timings comparable, and
// the process id keeps two runs at once apart.
const char* corpus_path() {
  static std::string path;
  if (!path.empty()) return path.c_str();
  path = "/tmp/quob-line-pass-bench-" + std::to_string(getpid()) + ".txt";
  std::mt19937 rng(42);
  const char* words[] = {"int", "value", "return", "for", "while", "buffer", "count",
                         "std::string", "const", "auto", "if", "else", "{", "}", "x", "y"};
  std::string text;
  text.reserve(64 << 20);
  // The check comes before a whole line is added, so the text passes 64 MB by less than one line.
  while (text.size() < (64u << 20)) {
    std::string line;
    size_t target = 20 + rng() % 81;  // 20..100, mean 60
    // These 22 characters can already exceed a target of 20 or 21, and then no word follows. They
    // hold both strings that the quote and block benchmarks look for.
    if (rng() % 7 == 0) line += "  old_name = \"quoted\" ";
    while (line.size() < target) {
      line += words[rng() % 16];
      line += ' ';
    }
    line += '\n';
    text += line;
  }
  FILE* f = fopen(path.c_str(), "wb");
  fwrite(text.data(), 1, text.size(), f);
  fclose(f);
  return path.c_str();
}

// Fills the search fields by hand; first must stay the unsigned value of the string's first byte.
sr_set make_set(int number, const std::string& search, uint32_t flags) {
  sr_set s;
  s.number = number;
  s.name = "set";
  s.search.text = search;
  s.search.given = true;
  s.search.first = static_cast<unsigned char>(search[0]);
  s.replace = "new_name";
  s.flags = flags;
  return s;
}

void prepare(const std::vector<sr_set>& sets) {
  // The streams are made once and reused, so their construction is not timed.
  if (!run.in_fp) run.in_fp = std::make_unique<text_reader>();
  if (!run.out_fp) run.out_fp = std::make_unique<text_writer>();
  run.sets = sets;
}

// The corpus and the sets are ready before the loop, so an iteration times opening, the pass and
// closing. Writing to /dev/null keeps the disk's write speed out of the result.
void run_pass_bench(benchmark::State& state, const std::vector<sr_set>& sets) {
  const char* path = corpus_path();
  prepare(sets);
  size_t bytes = 0;
  for (auto _ : state) {
    run.in_fp->open_exact(path);
    run.out_fp->create("/dev/null");
    rewrite_lines();
    run.in_fp->close();
    run.out_fp->close();
    bytes += 64u << 20;
  }
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
}

void BM_OneLiteralSet(benchmark::State& state) {
  run_pass_bench(state, {make_set(1, "old_name", 0)});
}

void BM_TwentySets(benchmark::State& state) {
  std::vector<sr_set> sets;
  // These 19 strings never occur; the one that does comes last, as number 20.
  for (int i = 1; i <= 19; ++i) sets.push_back(make_set(i, "absent_" + std::to_string(i), 0));
  sets.push_back(make_set(20, "old_name", 0));
  run_pass_bench(state, sets);
}

void BM_FiveSets(benchmark::State& state) {
  std::vector<sr_set> sets;
  // All but "absent" occur in the text, so four sets compete for matches.
  const char* searches[] = {"old_name", "buffer", "std::string", "absent", "while"};
  for (int i = 0; i < 5; ++i) sets.push_back(make_set(i + 1, searches[i], 0));
  run_pass_bench(state, sets);
}

// Names that never occur in the text, as a rename map has them.
std::vector<sr_set> absent_sets(int first_number, int count) {
  std::vector<sr_set> sets;
  const char* words[] = {"session", "cache", "model", "length", "write", "decode", "pop", "table"};
  for (int i = 0; i < count; ++i) {
    // The word pair repeats after 64 names, so the number keeps them distinct: i = 10 gives
    // "model_cache_v10".
    std::string name = std::string(words[i % 8]) + "_" + words[(i / 8) % 8] + "_v" +
                       std::to_string(i);
    sets.push_back(make_set(first_number + i, name, 0));
  }
  return sets;
}

void BM_FiveSetsFourAbsent(benchmark::State& state) {
  std::vector<sr_set> sets = {make_set(1, "old_name", 0)};
  for (sr_set& s : absent_sets(2, 4)) sets.push_back(s);
  run_pass_bench(state, sets);
}

void BM_ThousandSets(benchmark::State& state) {
  std::vector<sr_set> sets = {make_set(1, "old_name", 0)};
  for (sr_set& s : absent_sets(2, 999)) sets.push_back(s);
  run_pass_bench(state, sets);
}

void BM_IgnoreCase(benchmark::State& state) {
  // The text has this name only in lower case, so without the flag nothing would match.
  run_pass_bench(state, {make_set(1, "OLD_NAME", kFlagIgnoreCase)});
}

void BM_InQuotes(benchmark::State& state) {
  run_pass_bench(state, {make_set(1, "quoted", kFlagInQuotes)});
}

void BM_BlockSet(benchmark::State& state) {
  // The block's start and end strings stand on the same line wherever they occur.
  sr_set s = make_set(1, "old_name", 0);
  s.block = 1;
  s.block_end.text = "quoted";
  s.block_end.given = true;
  s.block_end.first = 'q';
  run_pass_bench(state, {s});
}

BENCHMARK(BM_OneLiteralSet)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FiveSets)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TwentySets)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FiveSetsFourAbsent)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ThousandSets)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IgnoreCase)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_InQuotes)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BlockSet)->Unit(benchmark::kMillisecond);

struct corpus_cleanup {
  ~corpus_cleanup() {
    // Builds the name again because corpus_path's static string is already destroyed when this
    // runs at exit.
    std::string path = "/tmp/quob-line-pass-bench-" + std::to_string(getpid()) + ".txt";
    unlink(path.c_str());
  }
} cleanup;

}  // namespace
