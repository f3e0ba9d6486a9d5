// Reading git's config syntax: what each text gives, as a table.
#include "select/git_config.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Flattens each callback to one string, in the order of the calls. A key without "=" has no value
// and gives its bare name, which keeps it distinct from a key with an empty value, shown as "k=".
std::vector<std::string> variables(const std::string& text) {
  std::vector<std::string> out;
  parse_git_config(text, [&](const std::string& name, const std::optional<std::string>& value) {
    out.push_back(name + (value ? "=" + *value : ""));
  });
  return out;
}

// Section and key names are lowered, but a quoted subsection keeps its case, as in
// "remote.Origin.url". Blanks at a value's end go unless quoted, and a backslash at a line's end
// joins the next line with its leading blanks kept. An error ends the parse without the variable
// it is in; those already reported stay.
TEST(GitConfig, Syntax) {
  struct {
    const char* text;
    std::vector<std::string> want;
  } cases[] = {
      {"[core]\n\texcludesFile = ~/x\n", {"core.excludesfile=~/x"}},
      {"[Core]\nExcludesFile=a b  \n", {"core.excludesfile=a b"}},
      {"[core]\n  bare\n", {"core.bare"}},
      {"# c\n; c\n[core] ; c\nk = v # c\nq = \"a # b\" ; c\n", {"core.k=v", "core.q=a # b"}},
      {"[core]\nk = \"  sp  \"\n", {"core.k=  sp  "}},
      {"[core]\nk = a\\\n  b\n", {"core.k=a  b"}},
      {"[core]\nk = a\\tb\\\\c\\\"d\n", {"core.k=a\tb\\c\"d"}},
      {"[include]\npath = x\n[core]\nk = 1\n", {"include.path=x", "core.k=1"}},
      {"[remote \"Origin\"]\nurl = u\n", {"remote.Origin.url=u"}},
      {"[remote \"a\\\"b\"]\nurl = u\n", {"remote.a\"b.url=u"}},
      {"[branch.main]\nremote = o\n", {"branch.main.remote=o"}},
      {"[core]\r\nk = v\r\n", {"core.k=v"}},
      {"\xEF\xBB\xBF[core]\nk = v\n", {"core.k=v"}},
      {"k = v\n", {"k=v"}},                     // before any section
      {"[core\nk = v\n", {}},                   // an unclosed section
      {"[core]\nk = \"open\n", {}},             // an unclosed quote
      {"[core]\nk = v\n[bad\nq = w\n", {"core.k=v"}},  // what came before stays
      {"[core]\nk = \\q\n", {}},                // an unknown escape
  };
  for (const auto& c : cases) EXPECT_EQ(variables(c.text), c.want) << c.text;
}

// Only a leading "~/" is replaced, and only when a home directory is given; otherwise the path
// comes back as it was.
TEST(GitConfig, PathExpansion) {
  EXPECT_EQ(expand_config_path("~/a/b", std::string("/home/u")), "/home/u/a/b");
  EXPECT_EQ(expand_config_path("~/a", std::nullopt), "~/a");
  EXPECT_EQ(expand_config_path("rel/a", std::string("/home/u")), "rel/a");
  EXPECT_EQ(expand_config_path("/abs", std::string("/home/u")), "/abs");
}

}  // namespace
