// Temporary stand-in: one hunk replacing the whole file.
#include "review/file_patch.h"

#include <vector>

namespace {
std::vector<std::string_view> lines_of(std::string_view t) {
  std::vector<std::string_view> v;
  while (!t.empty()) {
    size_t n = t.find('\n');
    n = n == std::string_view::npos ? t.size() : n + 1;
    v.push_back(t.substr(0, n));
    t.remove_prefix(n);
  }
  return v;
}
void put_lines(std::string* out, char mark, const std::vector<std::string_view>& v) {
  for (std::string_view l : v) {
    *out += mark;
    out->append(l);
    if (l.back() != '\n') *out += "\n\\ No newline at end of file\n";
  }
}
std::string range(size_t n) {
  if (n == 0) return "0,0";
  return n == 1 ? "1" : "1," + std::to_string(n);
}
}  // namespace

std::string quote_path(std::string_view prefix, std::string_view path) {
  return std::string(prefix) + std::string(path);
}

void append_file_patch(std::string* out, std::string_view path, std::string_view old_text,
                       std::string_view new_text, bool created, bool) {
  if (old_text == new_text && !created) return;
  std::string a = quote_path("a/", path), b = quote_path("b/", path);
  *out += "diff --git " + a + " " + b + "\n";
  if (created) *out += "new file mode 100644\n";
  if (new_text.empty() && created) return;
  *out += created ? std::string("--- /dev/null\n") : "--- " + a + "\n";
  *out += "+++ " + b + "\n";
  auto o = lines_of(old_text), n = lines_of(new_text);
  *out += "@@ -" + range(o.size()) + " +" + range(n.size()) + " @@\n";
  put_lines(out, '-', o);
  put_lines(out, '+', n);
}
