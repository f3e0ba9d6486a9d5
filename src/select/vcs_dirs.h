// Version-control data: the directories where a version-control system
// keeps a repository's own files, which a run leaves alone unless
// VCSDIRS = TREAT asks for them. Names are matched as the host's file
// system finds them: exactly, byte for byte, where it tells case (git on a
// case-sensitive host never takes ".GIT" for its directory), without
// regard to ASCII case where it does not (on Windows git's ".git" is the
// ".GIT" that stands there).
#pragma once

#include <cstddef>
#include <string_view>

// Whether `name` is the name of a version-control directory: ".git",
// ".hg", ".svn", ".bzr", "_darcs", ".jj" or "CVS" (in any case where the
// host ignores it).
bool is_vcs_dir_name(std::string_view name);

// Whether a regular file named `name` is version-control data: ".git", the
// pointer of a worktree or a submodule to its repository.
bool is_vcs_file_name(std::string_view name);

// The length of the part of the host path `path` ("/a/.git/objects") up to
// and including its first component that is a version-control directory's
// name and that `named` (a path as a user typed it, parts joined by '/'
// or '\', ASCII case ignored) does not hold as a component of its own; 0
// when there is none. "/a/.git/objects" gives 7 with nothing named.
size_t unnamed_vcs_prefix(std::string_view path, std::string_view named);
