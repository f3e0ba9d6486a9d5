// Reading small text files whole (ignore files, git's config files) and
// asking what stands at a host path.
#pragma once

#include <string>

#include "platform/platform.h"

// How reading a whole file ended.
enum class whole_file { read, missing, failed };

// Reads the regular file `name` in `dir` into `*text` without following a
// link: a link, a directory or anything else there counts as missing.
// failed when it exists but cannot be read; `*text` then holds nothing.
whole_file read_file_below(const dir_handle& dir, const std::string& name, std::string* text);

// Reads the regular file at the host path `path` into `*text`. With
// `follow_link` false, a link in its last part counts as missing.
whole_file read_host_file(const std::string& path, bool follow_link, std::string* text);

// What a host path names, links followed.
enum class path_kind { none, file, directory, other };
path_kind host_path_kind(const std::string& path);
