// What a binary change costs in the preview's patch: the blob ids (SHA-1),
// the deflated base-85 lines, and the whole change of a file holding NUL
// bytes, for 16 MB of mixed bytes that deflate about as object code does.
#include <benchmark/benchmark.h>

#include <random>
#include <string>

#include "review/binary_patch.h"
#include "review/file_patch.h"
#include "review/sha1.h"

namespace {

const std::string& mixed_bytes() {
  static const std::string bytes = [] {
    std::mt19937 rng(42);
    const std::string words[] = {"alpha", "retry_count", std::string("\0\0\0\x01", 4),
                                 "\x48\x89\xe5", std::string("\0", 1), "\n"};
    std::string text;
    while (text.size() < (16u << 20)) {
      if (rng() % 4 == 0) text.push_back(static_cast<char>(rng()));
      else text += words[rng() % 6];
    }
    return text;
  }();
  return bytes;
}

void BM_Sha1(benchmark::State& state) {
  const std::string& bytes = mixed_bytes();
  for (auto _ : state) benchmark::DoNotOptimize(git_blob_id(bytes));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_Sha1)->Unit(benchmark::kMillisecond);

void BM_DeflatedLines(benchmark::State& state) {
  const std::string& bytes = mixed_bytes();
  for (auto _ : state) {
    std::string out;
    append_deflated_lines(&out, bytes);
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_DeflatedLines)->Unit(benchmark::kMillisecond);

// Both ids and both literal hunks; bytes counted are the new file's.
void BM_BinaryFilePatch(benchmark::State& state) {
  const std::string& before = mixed_bytes();
  std::string after = before;
  after.replace(after.find("alpha"), 5, "omega");
  for (auto _ : state) {
    std::string out;
    append_file_patch(&out, "lib/app.so", before, after, false, false);
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * after.size()));
}
BENCHMARK(BM_BinaryFilePatch)->Unit(benchmark::kMillisecond);

}  // namespace
