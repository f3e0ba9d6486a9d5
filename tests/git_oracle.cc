/*
 * Asks the machine's git which paths it ignores, so that tests can hold quob against it.
 * git_ignored feeds NUL-separated paths through run_git, which starts git by the same run_quob
 * helper as the program under test, with the binary swapped and the environment kept inside the
 * temporary tree. An empty result from git_binary means there is no oracle, which callers have to
 * check before they run git.
 */
#include "git_oracle.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

namespace testing_util {

std::string git_binary() {
#ifdef _WIN32
  // Under Wine the host's git starts, but its exit code is lost and it
  // reads Windows paths as its own: no oracle there.
  return "";
#endif
  for (const char* p : {"/usr/bin/git", "/usr/local/bin/git", "/bin/git"})
    if (access(p, X_OK) == 0) return p;
  return "";
}

std::vector<std::pair<std::string, std::string>> isolated_env(const temp_tree& tree) {
  tree.mkdir("home/.config");
  return {{"HOME", tree.path("home")},
          {"XDG_CONFIG_HOME", tree.path("home/.config")},
          {"XDG_STATE_HOME", tree.path("home/state")},
          {"XDG_CACHE_HOME", tree.path("home/cache")},
          {"GIT_CONFIG_NOSYSTEM", "1"},
          {"LC_ALL", "C"}};
}

run_result run_git(const temp_tree& tree, const std::string& dir,
                   const std::vector<std::string>& args, const std::string& stdin_bytes) {
  run_options options;
  options.cwd = dir;
  options.binary = git_binary();
  options.stdin_bytes = stdin_bytes;
  options.env = isolated_env(tree);
  return run_quob(args, options);
}

std::set<std::string> git_ignored(const temp_tree& tree, const std::string& dir,
                                  const std::vector<std::string>& paths) {
  std::string in;
  for (const std::string& p : paths) in += p + '\0';
  // Exit code 1 from check-ignore means that no path was ignored, so only the output is read.
  run_result r = run_git(tree, dir, {"check-ignore", "--no-index", "--stdin", "-z"}, in);
  std::set<std::string> out;
  size_t at = 0;
  while (at < r.out.size()) {
    size_t end = r.out.find('\0', at);
    // An answer without a closing NUL still counts; after a closing one the index equals the size
    // and the loop ends.
    if (end == std::string::npos) end = r.out.size();
    out.insert(r.out.substr(at, end - at));
    at = end + 1;
  }
  return out;
}

std::vector<std::string> regular_files(const std::string& dir) {
  namespace fs = std::filesystem;
  std::vector<std::string> files;
  for (auto it = fs::recursive_directory_iterator(fs_path(dir)); it != fs::recursive_directory_iterator();
       ++it) {
    if (!it->is_symlink() && it->is_directory() &&
        it->path().filename() == ".git") {
      it.disable_recursion_pending();
      continue;
    }
    // In a linked worktree .git is a file, which has to stay out like the directory above.
    if (it->is_regular_file() && !it->is_symlink() && it->path().filename() != ".git")
      files.push_back(utf8_path(fs::relative(it->path(), fs_path(dir))));
  }
  std::sort(files.begin(), files.end());
  return files;
}

}  // namespace testing_util
