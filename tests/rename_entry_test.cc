// Which new names an entry of the tree may be given.
#include "engine/rename_entry.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Each name is judged with the size of the directory path it would follow, since the limit is on
// the whole path; a null answer means the name may be given.
TEST(RefusedName, TellsWhyANameCannotBeOne) {
  struct name_case {
    std::string name;
    size_t dir_size;
    const char* why;  // null: a name
  };
  // Dots in any other number and blanks make valid names. The NUL case passes its length, 3, or
  // the string would end after "a" and be accepted.
  const name_case cases[] = {
      {"spam_eggs.c", 10, nullptr},
      {"...", 10, nullptr},
      {".hidden", 10, nullptr},
      {" blank ", 10, nullptr},
      {"", 10, "a name cannot be empty"},
      {".", 10, "not a name"},
      {"..", 10, "not a name"},
      {"a/b", 10, "a name cannot hold /, \\ or NUL"},
      {"a\\b", 10, "a name cannot hold /, \\ or NUL"},
      {std::string("a\0b", 3), 10, "a name cannot hold /, \\ or NUL"},
      {std::string(1989, 'x'), 10, nullptr},  // 10 + 1 + 1989 = 2000
      {std::string(1990, 'x'), 10, "path longer than 2000 characters"},
  };
  for (const name_case& c : cases) {
    const char* why = refused_name(c.name, c.dir_size);
    if (!c.why)
      EXPECT_EQ(why, nullptr) << c.name;
    else
      EXPECT_STREQ(why, c.why) << c.name;
  }
}

}  // namespace
