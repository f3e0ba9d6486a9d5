// Ignore files and git config text over any bytes. Findings: a crash, a
// sanitizer report, or a match that does not end in time; and a rule list
// whose byte filter refuses a path that one of its patterns matches (the
// filter must only ever save work).
//
// Input: the ignore file's text, a NUL, then paths separated by NUL (each
// also checked as a directory; empty ones skipped); the whole input is also
// read as a config file.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_run.h"
#include "select/git_config.h"
#include "select/ignore_frame.h"
#include "select/ignore_rules.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  parse_git_config(in, [](const std::string&, const std::optional<std::string>&) {});
  size_t nul = in.find('\0');
  std::string_view text = in.substr(0, nul);
  std::string_view paths = nul == std::string_view::npos ? std::string_view() : in.substr(nul + 1);
  ignore_list list = parse_ignore_text(text, "");
  const ignore_list copy = list;
  ignore_chain chain = push(nullptr, std::move(list));
  while (!paths.empty()) {
    size_t end = paths.find('\0');
    std::string_view path = paths.substr(0, end);
    paths = end == std::string_view::npos ? std::string_view() : paths.substr(end + 1);
    if (path.empty()) continue;  // the walk never asks of an empty name
    for (bool is_dir : {false, true}) {
      bool any = false;
      for (const ignore_pattern& p : copy.patterns) any = any || pattern_matches(p, "", path, is_dir);
      bool decided = list_verdict(copy, path, is_dir) != ignore_verdict::none;
      if (any != decided) fuzz_fail("the byte filter refused a path a pattern matches");
      (void)is_ignored(chain, path, is_dir);
    }
  }
  return 0;
}
