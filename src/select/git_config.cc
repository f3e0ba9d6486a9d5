/*
 * Scans git config text in one forward pass, hands each variable to a callback, and uses that to
 * find the effective core.excludesfile. A reader struct holds the text and one position, which its
 * methods advance past what they consume. The file reader calls itself from inside the callback
 * for include.path, and one result is shared by the files it visits. Later assignments overwrite
 * earlier ones, so the order of reading is the order of precedence.
 */
#include "select/git_config.h"

#include <vector>

#include "platform/platform.h"
#include "platform/whole_file.h"

namespace {

bool is_alnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

struct config_reader {
  std::string_view text;
  size_t at = 0;

  bool done() const { return at >= text.size(); }
  // The end of the text reads as a line end, so blank-skipping loops stop there and a last line
  // without a newline is handled like any other.
  char peek() const { return done() ? '\n' : text[at]; }

  void skip_line() {
    while (!done() && text[at] != '\n') ++at;
  }

  // "[section]", "[section "sub"]" or "[section.sub]"; false when malformed.
  bool section(std::string* out) {
    ++at;  // '['
    out->clear();
    while (!done() && (is_alnum(text[at]) || text[at] == '-' || text[at] == '.'))
      out->push_back(lower(text[at++]));
    if (peek() == ']') {
      ++at;
      return !out->empty();
    }
    if (!is_blank(peek())) return false;
    while (is_blank(peek())) ++at;
    if (peek() != '"') return false;
    ++at;
    out->push_back('.');
    while (true) {
      if (done() || text[at] == '\n') return false;
      char c = text[at++];
      if (c == '"') break;
      // A backslash in a subsection name only makes the next character literal: it lets a quote or
      // a backslash in, and \n gives a plain n.
      if (c == '\\') {
        if (done() || text[at] == '\n') return false;
        c = text[at++];
      }
      out->push_back(c);
    }
    if (peek() != ']') return false;
    ++at;
    return true;
  }

  // The value after '=', up to the line's end or a comment.
  bool value(std::string* out) {
    out->clear();
    bool quoted = false;
    // Unquoted blanks are held back as a count and written, as plain spaces, only when more text
    // follows, so trailing ones vanish: x y followed by two blanks and a # comment gives x y.
    size_t spaces = 0;
    while (is_blank(peek()) && peek() != '\n') ++at;
    while (true) {
      if (done()) return !quoted;
      char c = text[at++];
      if (c == '\n') {
        if (quoted) return false;
        return true;
      }
      if (!quoted && (c == '#' || c == ';')) {
        skip_line();
        return true;
      }
      if (!quoted && is_blank(c)) {
        if (!out->empty()) ++spaces;
        continue;
      }
      out->append(spaces, ' ');
      spaces = 0;
      if (c == '"') {
        quoted = !quoted;
        continue;
      }
      if (c == '\\') {
        char e = done() ? '\n' : text[at++];
        switch (e) {
          case '\n': continue;  // the value goes on on the next line
          case 'n': out->push_back('\n'); break;
          case 't': out->push_back('\t'); break;
          case 'b': if (!out->empty()) out->pop_back(); break;
          case '\\': case '"': out->push_back(e); break;
          default: return false;
        }
        continue;
      }
      out->push_back(c);
    }
  }
};

void read_config_file(const std::string& path, const std::optional<std::string>& home, int depth,
                      std::optional<std::string>* result) {
  std::string text;
  // The starting file has depth 0, so includes nest at most ten levels, which also ends a file
  // that includes itself. A file that cannot be read sets nothing.
  if (depth > 10 || read_host_file(path, true, &text) != whole_file::read) return;
  const size_t slash = path.rfind('/');
  const std::string dir = slash == std::string::npos ? "." : path.substr(0, slash);
  parse_git_config(text, [&](const std::string& name, const std::optional<std::string>& value) {
    if (!value) return;
    if (name == "core.excludesfile") *result = *value;
    if (name == "include.path") {
      // A relative include is taken from the directory of the including file: sub/x in
      // /etc/gitconfig becomes /etc/sub/x.
      std::string inc = expand_config_path(*value, home);
      if (!inc.empty() && inc[0] != '/') inc = dir + "/" + inc;
      // Recursing right here puts the included values where the include line stands, so a
      // core.excludesfile further down the including file still wins.
      read_config_file(inc, home, depth + 1, result);
    }
  });
}

bool env_true(const std::optional<std::string>& v) {
  if (!v) return false;
  std::string s;
  for (char c : *v) s.push_back(lower(c));
  return s == "1" || s == "true" || s == "yes" || s == "on";
}

}  // namespace

void parse_git_config(std::string_view text,
                      const std::function<void(const std::string& name,
                                               const std::optional<std::string>& value)>& each) {
  config_reader r{text};
  if (text.substr(0, 3) == "\xEF\xBB\xBF") r.at = 3;
  std::string section, key, value;
  while (!r.done()) {
    char c = r.text[r.at];
    if (c == '\n' || is_blank(c)) {
      ++r.at;
    } else if (c == '#' || c == ';') {
      r.skip_line();
    } else if (c == '[') {
      if (!r.section(&section)) return;
    } else if (is_alnum(c)) {
      key.clear();
      while (!r.done() && (is_alnum(r.text[r.at]) || r.text[r.at] == '-'))
        key.push_back(lower(r.text[r.at++]));
      while (is_blank(r.peek())) ++r.at;
      // The section is in lower case but a quoted subsection kept its case: URL under [Remote
      // "Up"] gives remote.Up.url.
      const std::string name = section.empty() ? key : section + "." + key;
      if (r.peek() == '=') {
        ++r.at;
        if (!r.value(&value)) return;
        each(name, value);
      } else if (r.peek() == '\n' || r.peek() == '#' || r.peek() == ';') {
        r.skip_line();
        each(name, std::nullopt);
      } else {
        return;
      }
    } else {
      return;
    }
  }
}

std::string expand_config_path(std::string_view value, const std::optional<std::string>& home) {
  // Dropping only the tilde keeps the slash: ~/x with home /h gives /h/x.
  if (value.substr(0, 2) == "~/" && home) return *home + std::string(value.substr(1));
  return std::string(value);
}

std::optional<std::string> configured_excludes_file(const std::string& common_dir) {
  const std::optional<std::string> home = get_env("HOME");
  std::optional<std::string> result;
  if (!env_true(get_env("GIT_CONFIG_NOSYSTEM")))
    read_config_file(get_env("GIT_CONFIG_SYSTEM").value_or("/etc/gitconfig"), home, 0, &result);
  // GIT_CONFIG_GLOBAL replaces both per-user files. Without it, .gitconfig in the home directory
  // is read second and so overrides the other.
  if (std::optional<std::string> global = get_env("GIT_CONFIG_GLOBAL")) {
    read_config_file(*global, home, 0, &result);
  } else {
    std::optional<std::string> xdg = get_env("XDG_CONFIG_HOME");
    if (xdg && !xdg->empty()) {
      read_config_file(*xdg + "/git/config", home, 0, &result);
    } else if (home) {
      read_config_file(*home + "/.config/git/config", home, 0, &result);
    }
    if (home) read_config_file(*home + "/.gitconfig", home, 0, &result);
  }
  if (!common_dir.empty()) read_config_file(common_dir + "/config", home, 0, &result);
  return result;
}
