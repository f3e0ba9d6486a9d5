/*
 * Gathers the identities of QUOB's own directories into run.own_dirs, which is_own_dir searches; a
 * path or directory that yields no identity adds nothing, and a repeated one is kept once.
 */
#include "run/own_dirs.h"

#include <algorithm>

#include "engine/preview.h"
#include "run/run_state.h"
#include "undo/run_store.h"

namespace {

void add_own_dir(const std::optional<file_identity>& id) {
  if (id && !is_own_dir(*id)) run.own_dirs.push_back(*id);
}

void add_own_dir(const std::optional<std::string>& path) {
  if (path) add_own_dir(directory_identity(*path));
}

}  // namespace

std::optional<std::string> cache_root_path() {
  std::optional<std::string> cache = get_env("XDG_CACHE_HOME");
  // A relative or empty value is passed over for HOME; HOME "/" gives "/.cache/quob", with no
  // doubled slash.
  if (cache && !cache->empty() && (*cache)[0] == '/') return *cache + "/quob";
  std::optional<std::string> home = get_env("HOME");
  if (home && !home->empty() && (*home)[0] == '/')
    return (home->back() == '/' ? *home : *home + "/") + ".cache/quob";
  return std::nullopt;
}

void find_own_dirs() {
  add_own_dir(journal_root_path());
  add_own_dir(cache_root_path());
  add_own_dir(preview_scratch_identity());
}

bool is_own_dir(const file_identity& id) {
  return std::find(run.own_dirs.begin(), run.own_dirs.end(), id) != run.own_dirs.end();
}
