// The names of the runs in the undo journal: a run's number is read from
// its name, and the names an older QUOB gave stay runs without a number.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "undo/run_store.h"

namespace {

TEST(RunName, CarriesTheRunsNumber) {
  EXPECT_EQ(run_dir_name(1797504895123456789, 4242, 7),
            "20261217-105455.123456789-4242.7");
  struct name_case {
    const char* name;
    bool run;
    std::optional<uint64_t> number;
  };
  const name_case cases[] = {
      {"20261218-091455.123456789-4242.7", true, 7},
      {"20261218-091455.123456789-4242.123456789012345678", true, 123456789012345678u},
      {"20261218-091455.123456789-4242", true, std::nullopt},  // an older QUOB's
      {"20261218-091455.123456789-4242.07", false, std::nullopt},
      {"20261218-091455.123456789-4242.", false, std::nullopt},
      {"20261218-091455.123456789-4242.7x", false, std::nullopt},
      {"20261218-091455.123456789-4242.1234567890123456789", false, std::nullopt},
      {".drop-20261218-091455.123456789-4242.7", false, std::nullopt},
      {".new-20261218-091455.123456789-4242.7", false, std::nullopt},
      {".last-run", false, std::nullopt},
      {"2026121-091455.123456789-4242.7", false, std::nullopt},
  };
  for (const name_case& c : cases) {
    EXPECT_EQ(is_run_name(c.name), c.run) << c.name;
    EXPECT_EQ(run_number(c.name), c.number) << c.name;
  }
}

}  // namespace
