// The ignore rules in force in one directory of the walk: its own
// .gitignore, then its parents' up to the work tree's top, then
// info/exclude, then core.excludesFile, each a frame chained to the next
// one that yields to it.
#pragma once

#include <bitset>
#include <memory>
#include <string>
#include <string_view>

#include "platform/platform.h"
#include "select/ignore_rules.h"

struct ignore_frame {
  std::shared_ptr<const ignore_frame> next;  // the rules this one overrides
  ignore_list list;
  // The directory itself is ignored (a run started inside an ignored
  // directory): everything in it is.
  bool all_ignored = false;
  // The bytes a path may end in to match any pattern of this frame or the
  // frames after it (see ignore_list): most paths are decided here.
  std::bitset<256> chain_last_bytes;
  bool chain_any_last_byte = false;
};

using ignore_chain = std::shared_ptr<const ignore_frame>;

// The chain of `list` in front of `next` (`next` itself when the list
// holds no pattern).
ignore_chain push(const ignore_chain& next, ignore_list list);

// Whether git ignores `path` (from the work tree's top) where `chain` is in
// force: the first frame whose list has a matching pattern decides. An
// empty chain ignores nothing.
bool is_ignored(const ignore_chain& chain, std::string_view path, bool is_dir);

// The chain in force in the directory `dir`, whose path from the top is
// `rel` ("" or ending in '/'), below the directory whose chain is
// `parent`: a frame for its .gitignore (a link is not read), or `parent`
// itself when there is none.
ignore_chain enter_dir(const ignore_chain& parent, const dir_handle& dir, const std::string& rel);

// The chain in force in the start directory (open as `start`, at the host
// path `host_dir`), found as git finds it: the repository is the nearest
// directory at or above it holding `.git` (a `.git` file is followed to
// its git directory). Below that top: core.excludesFile, info/exclude and
// every .gitignore from the top down. Outside any repository: the start
// directory's own .gitignore alone. Sets `*prefix` to the start
// directory's path from the top ("" or ending in '/').
ignore_chain start_chain(const dir_handle& start, const std::string& host_dir,
                         std::string* prefix);
