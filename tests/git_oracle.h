// The machine's git as the oracle of the ignore rules: a repository in a
// temporary tree, with HOME and XDG_CONFIG_HOME inside it so that no user
// configuration leaks in, asked which paths it ignores.
#pragma once

#include <set>
#include <string>
#include <utility>
#include <vector>

#include "test_util.h"

namespace testing_util {

// Where git is, or "" when the machine has none.
std::string git_binary();

// The environment git and quob are run with: HOME and XDG_CONFIG_HOME in
// `tree` (home/ and home/.config), no system config.
std::vector<std::pair<std::string, std::string>> isolated_env(const temp_tree& tree);

// Runs git with `args` in `dir`; its standard output.
run_result run_git(const temp_tree& tree, const std::string& dir,
                   const std::vector<std::string>& args, const std::string& stdin_bytes = "");

// The paths among `paths` (relative to `dir`) that
// `git check-ignore --no-index` reports.
std::set<std::string> git_ignored(const temp_tree& tree, const std::string& dir,
                                  const std::vector<std::string>& paths);

// Every regular file below `dir`, outside .git, as paths relative to it.
std::vector<std::string> regular_files(const std::string& dir);

}  // namespace testing_util
