/*
 * Builds the linked chain of ignore lists for a directory and asks it whether a path is ignored.
 * start_chain seeds it from the repository around the start directory; enter_dir then puts a frame
 * in front for a directory that has patterns of its own. Frames are shared and const once
 * returned, so sibling directories can hang off the same parent chain. The front frame is asked
 * first, hence the weakest rules must be pushed first.
 */
#include "select/ignore_frame.h"

#include <utility>
#include <vector>

#include "platform/whole_file.h"
#include "select/git_config.h"

namespace {

std::shared_ptr<ignore_frame> frame_before(const ignore_chain& next) {
  auto frame = std::make_shared<ignore_frame>();
  frame->next = next;
  // Copying the summary of the frames behind lets is_ignored reject a path from the front frame
  // alone, without walking the chain.
  if (next) {
    frame->chain_last_bytes = next->chain_last_bytes;
    frame->chain_any_last_byte = next->chain_any_last_byte;
  }
  return frame;
}

}  // namespace

ignore_chain push(const ignore_chain& next, ignore_list list) {
  if (list.patterns.empty()) return next;
  auto frame = frame_before(next);
  frame->chain_last_bytes |= list.last_bytes;
  frame->chain_any_last_byte = frame->chain_any_last_byte || list.any_last_byte;
  frame->list = std::move(list);
  return frame;
}

namespace {

std::string parent_of(const std::string& host) {
  size_t slash = host.rfind('/');
  return slash == 0 || slash == std::string::npos ? "/" : host.substr(0, slash);
}

std::string join(const std::string& dir, const std::string& name) {
  return dir == "/" ? "/" + name : dir + "/" + name;
}

std::string trim_line_end(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ')) s.pop_back();
  return s;
}

struct repository {
  std::string top;  // host path of the work tree's top
  std::string git_dir;
  std::string common_dir;  // where info/ and config are
};

// The git directory a `.git` file at `dot_git` names ("gitdir: <path>").
std::string follow_git_file(const std::string& dot_git) {
  std::string text;
  if (read_host_file(dot_git, true, &text) != whole_file::read) return "";
  text = trim_line_end(text);
  if (text.rfind("gitdir: ", 0) != 0) return "";
  std::string dir = text.substr(8);
  if (!dir.empty() && dir[0] != '/') dir = join(parent_of(dot_git), dir);
  return dir;
}

bool find_repository(const std::string& start, repository* repo) {
  for (std::string dir = start;; dir = parent_of(dir)) {
    const std::string dot_git = join(dir, ".git");
    path_kind kind = host_path_kind(dot_git);
    if (kind == path_kind::directory || kind == path_kind::file) {
      repo->top = dir;
      // A .git file that cannot be followed leaves git_dir empty but still marks the top, so the
      // search does not climb on to an outer repository.
      repo->git_dir = kind == path_kind::directory ? dot_git : follow_git_file(dot_git);
      repo->common_dir = repo->git_dir;
      std::string common;
      if (!repo->git_dir.empty() &&
          read_host_file(repo->git_dir + "/commondir", true, &common) == whole_file::read) {
        common = trim_line_end(common);
        // A relative commondir is joined to the git directory: ../.. in /r/.git/worktrees/w leads
        // to /r/.git.
        repo->common_dir = !common.empty() && common[0] == '/' ? common
                                                               : repo->git_dir + "/" + common;
      }
      return true;
    }
    if (dir == "/") return false;
  }
}

ignore_list read_list(const std::string& host_path, bool follow_link, std::string base) {
  std::string text;
  // A missing or unreadable file becomes an empty list, which push then drops.
  if (read_host_file(host_path, follow_link, &text) != whole_file::read) text.clear();
  return parse_ignore_text(text, std::move(base));
}

// The frames of core.excludesFile and info/exclude, anchored at the top.
ignore_chain repository_chain(const repository& repo) {
  const std::optional<std::string> home = get_env("HOME");
  std::optional<std::string> file = configured_excludes_file(repo.common_dir);
  std::string path;
  // A value that is set, even to nothing, rules out the default locations below; an empty one then
  // adds no list.
  if (file) {
    path = expand_config_path(*file, home);
    if (!path.empty() && path[0] != '/') path = join(repo.top, path);
  } else if (std::optional<std::string> xdg = get_env("XDG_CONFIG_HOME"); xdg && !xdg->empty()) {
    path = *xdg + "/git/ignore";
  } else if (home) {
    path = *home + "/.config/git/ignore";
  }
  ignore_chain chain;
  if (!path.empty()) chain = push(chain, read_list(path, true, ""));
  if (!repo.common_dir.empty())
    chain = push(chain, read_list(repo.common_dir + "/info/exclude", true, ""));
  return chain;
}

}  // namespace

bool is_ignored(const ignore_chain& chain, std::string_view path, bool is_dir) {
  if (!chain || path.empty()) return false;
  if (!chain->chain_any_last_byte &&
      !chain->chain_last_bytes.test(static_cast<unsigned char>(path.back())))
    return false;
  for (const ignore_frame* f = chain.get(); f; f = f->next.get()) {
    if (f->all_ignored) return true;
    ignore_verdict v = list_verdict(f->list, path, is_dir);
    // An included verdict from a negated pattern also ends the search, so frames further back
    // cannot ignore the path again.
    if (v != ignore_verdict::none) return v == ignore_verdict::ignored;
  }
  return false;
}

ignore_chain enter_dir(const ignore_chain& parent, const dir_handle& dir, const std::string& rel) {
  std::string text;
  if (read_file_below(dir, ".gitignore", &text) != whole_file::read) return parent;
  return push(parent, parse_ignore_text(text, rel));
}

ignore_chain start_chain(const dir_handle& start, const std::string& host_dir,
                         std::string* prefix) {
  prefix->clear();
  repository repo;
  if (host_dir.empty() || !find_repository(host_dir, &repo)) return enter_dir(nullptr, start, "");
  ignore_chain chain = repository_chain(repo);
  // From the top down to the start directory: each directory is first
  // checked against the rules above it, then adds its own.
  std::vector<std::string> parts;
  for (std::string d = host_dir; d != repo.top && d != "/"; d = parent_of(d))
    parts.push_back(d.substr(d.rfind('/') + 1));
  std::string host = repo.top;
  if (parts.empty()) return enter_dir(chain, start, "");
  chain = push(chain, read_list(join(host, ".gitignore"), false, ""));
  bool ignored = false;
  // The names in parts run from the deepest up, so counting down starts at the top: for /r/a/b
  // below /r it holds b, a, and the prefix grows from a/ to a/b/.
  for (size_t i = parts.size(); i-- > 0;) {
    const std::string path = *prefix + parts[i];
    // Tested before the directory's own list is pushed, since its rules do not apply to itself.
    // Once true, it stays true for the directories below.
    ignored = ignored || is_ignored(chain, path, true);
    *prefix = path + "/";
    host = join(host, parts[i]);
    // Index 0 is the start directory, whose list enter_dir adds afterwards through the open
    // handle.
    if (i > 0) chain = push(chain, read_list(join(host, ".gitignore"), false, *prefix));
  }
  chain = enter_dir(chain, start, *prefix);
  if (ignored) {
    auto all = frame_before(chain);
    all->all_ignored = true;
    // Without this flag the byte test in is_ignored could return false before all_ignored is
    // looked at.
    all->chain_any_last_byte = true;
    return all;
  }
  return chain;
}
