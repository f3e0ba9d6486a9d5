// Reading git's configuration files as git does, without running git: the
// syntax (sections, subsections, quoting, escapes, continued lines,
// comments) and include.path. Only what the ignore rules need is asked.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

// Calls `each(name, value)` for every variable of the config text, in
// order; `name` is "section.key" or "section.subsection.key" with section
// and key in lower case ("key" before any section); a variable without '=' has no value. Stops at a
// line it cannot read (git refuses such a file).
void parse_git_config(std::string_view text,
                      const std::function<void(const std::string& name,
                                               const std::optional<std::string>& value)>& each);

// Expands a leading "~/" of a path value to `home` (left as it is without one).
std::string expand_config_path(std::string_view value, const std::optional<std::string>& home);

// The value of core.excludesFile the config files git reads give (the last
// one), include.path followed, or nullopt. `common_dir` is the repository's
// git directory ("" outside one). Reads the system file unless
// GIT_CONFIG_NOSYSTEM says not to, the global ones ($GIT_CONFIG_GLOBAL, or
// $XDG_CONFIG_HOME/git/config or ~/.config/git/config, then ~/.gitconfig),
// then the repository's own.
std::optional<std::string> configured_excludes_file(const std::string& common_dir);
