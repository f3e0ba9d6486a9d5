// QUOB's own directories: the undo journal, the cache and the preview's
// scratch directory. The walk never enters them, wherever they lie, so that
// a run over a tree that holds them never treats QUOB's own files. They are
// known by device and inode, not by name: a link or another spelling of
// the path still leads to the same directory.
#pragma once

#include <optional>
#include <string>

#include "platform/platform.h"

// The host path of QUOB's cache: $XDG_CACHE_HOME/quob when that is an
// absolute path, else $HOME/.cache/quob; nullopt when neither can be named.
std::optional<std::string> cache_root_path();

// Puts the identities of those of QUOB's own directories that exist now
// into run.own_dirs. REQUIRES: the preview's scratch directory, if any, is
// made; the walk has not begun.
void find_own_dirs();

// Whether `id` is one of the directories find_own_dirs() found.
bool is_own_dir(const file_identity& id);
