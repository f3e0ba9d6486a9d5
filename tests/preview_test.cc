// The switch /P end to end. A preview must leave the tree exactly as it was
// (bytes, modes and dates), show on standard error what the run shows on
// standard output, write the same verbose file, end with the same code, and
// print a patch that turns a copy of the start tree into what the run leaves
// when git apply or patch -p1 applies it. Every check runs the real binary
// over copies of one start tree: c1 without /P, c2 with /P (then patched by
// git), c3 patched by GNU patch.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#ifndef _WIN32
#include <poll.h>
#include <sys/file.h>
#include <termios.h>
#include <unistd.h>
#endif

#include <filesystem>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "options_test_util.h"
#include "test_util.h"

using namespace testing_util;
namespace fs = std::filesystem;

namespace {

// ---- Trees -----------------------------------------------------------------

// A file or directory of a tree as it stands.
struct node_state {
  bool dir = false;
  std::string bytes;
  unsigned mode = 0;
  int64_t mtime_ns = 0;
  int64_t ctime_ns = 0;

  bool operator==(const node_state&) const = default;
};

using tree_state = std::map<std::string, node_state>;

#ifndef _WIN32
int64_t nanoseconds(const struct timespec& t) {
  return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}
#endif

// The bytes of the file at host path `path`, or "<none>".
std::string read_host(const std::string& path) {
  FILE* f = fopen(path.c_str(), "rb");
  if (!f) return "<none>";
  std::string bytes;
  char buf[65536];
  for (size_t got; (got = fread(buf, 1, sizeof buf, f)) > 0;) bytes.append(buf, got);
  fclose(f);
  return bytes;
}

// Every file and directory below `root`. `dates`: with modes and the last
// write and change times (the change time moves with any write, rename,
// link or mode change); else bytes alone, since a patch carries no modes
// beyond 644 and 755.
#ifdef _WIN32
// Windows: the modes are the read-only attribute's, no change time.
tree_state state_of(const std::string& root, bool dates) {
  tree_state state;
  auto fill = [dates](const fs::path& p, node_state* n) {
    std::error_code ec;
    const fs::file_status st = fs::symlink_status(p, ec);
    if (ec) return;
    n->dir = fs::is_directory(st);
    if (dates) {
      n->mode = static_cast<unsigned>(st.permissions());
      n->mtime_ns = file_mtime_ns(utf8_path(p));
    }
    if (fs::is_regular_file(st)) n->bytes = read_host(utf8_path(p));
  };
  for (auto it = fs::recursive_directory_iterator(fs_path(root));
       it != fs::recursive_directory_iterator(); ++it)
    fill(it->path(), &state[utf8_path(fs::relative(it->path(), fs_path(root)))]);
  if (dates) fill(fs_path(root), &state["."]);
  return state;
}
#else
tree_state state_of(const std::string& root, bool dates) {
  tree_state state;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
       ++it) {
    const std::string rel = fs::relative(it->path(), root).string();
    node_state& n = state[rel];
    struct stat st;
    if (lstat(it->path().c_str(), &st) != 0) continue;
    n.dir = S_ISDIR(st.st_mode);
    if (dates) {
      n.mode = st.st_mode;
      n.mtime_ns = nanoseconds(st.st_mtim);
      n.ctime_ns = nanoseconds(st.st_ctim);
    }
    if (S_ISREG(st.st_mode)) n.bytes = read_host(it->path());
  }
  if (dates) {
    struct stat st;
    if (lstat(root.c_str(), &st) == 0)
      state["."] = {true, "", st.st_mode, nanoseconds(st.st_mtim), nanoseconds(st.st_ctim)};
  }
  return state;
}
#endif

// Expects two trees to hold the same names, and each the same state,
// naming every one that differs.
void expect_same_tree(const tree_state& got, const tree_state& want, const std::string& what) {
  for (const auto& [name, node] : want) {
    auto it = got.find(name);
    if (it == got.end()) {
      ADD_FAILURE() << what << ": missing " << name;
    } else if (!(it->second == node)) {
      ADD_FAILURE() << what << ": " << name << " differs\n  got:  "
                    << it->second.bytes.substr(0, 400) << "\n  want: " << node.bytes.substr(0, 400);
    }
  }
  for (const auto& [name, node] : got)
    if (!want.count(name)) ADD_FAILURE() << what << ": extra " << name;
}

using file_list = std::vector<std::pair<std::string, std::string>>;

// ---- Running -------------------------------------------------------------

// One copy of the start tree: `top`/tree is the start directory, with the
// options file o.quo, the verbose file rep.log, the console err and the
// scratch space tmp beside it. Copies have names of one length, so that the
// console's padded paths line up once the root is masked.
struct tree_copy {
  std::string top;
  std::string tree() const { return top + "/tree"; }
};

tree_copy make_copy(const temp_tree& base, const std::string& name, const std::string& options) {
  tree_copy c{base.path(name)};
  fs::create_directories(c.top + "/tmp");
  fs::copy(base.path("start"), c.tree(), fs::copy_options::recursive);
  base.write(name + "/o.quo", kVersionLine + options);
  return c;
}

// `text` with the copy's own paths masked, and the times.
std::string mask_root(std::string text, const std::string& root) {
  for (const std::string& form : {report_dir(real_path(root)), display(real_path(root))}) {
    for (size_t at = text.find(form); at != std::string::npos; at = text.find(form, at))
      text.replace(at, form.size(), "<ROOT>");
  }
  return mask_times(text);
}


// What a run showed and left beside the tree.
struct run_outcome {
  std::string out;      // standard output: the console, or with /P the patch
  std::string err;      // standard error
  int code = -1;
  std::string verbose;  // rep.log, or "<none>"
};

// Runs quob with `args` in the copy's start directory; standard error goes
// to err. `in_child` runs in the child before quob starts. Paths of the
// copy and times are masked in all but the standard output.
run_outcome run_copy(const tree_copy& c, const std::vector<std::string>& args,
                     const std::function<void()>& in_child = {}) {
  const std::string err = c.top + "/err";
  run_options options;
  options.cwd = c.tree();
  options.env = {{"TMPDIR", c.top + "/tmp"}};
  options.err = err_to::file;
  options.err_file = err;
  options.in_child = in_child;
  run_result r = run_quob(args, options);
  run_outcome o;
  o.out = r.out;
  o.code = r.code;
  o.err = mask_root(read_host(err), c.tree());
  o.verbose = read_host(c.top + "/rep.log");
  if (o.verbose != "<none>") o.verbose = mask_root(o.verbose, c.tree());
  return o;
}

// Options file first, the switches after it, and /P last when `preview`.
std::vector<std::string> command(const std::vector<std::string>& args, bool preview) {
  std::vector<std::string> all = {"../o.quo"};
  all.insert(all.end(), args.begin(), args.end());
  if (preview) all.push_back("/P");
  return all;
}

// The host path of `name` on PATH, or "" when there is none. None on
// Windows: under Wine the host's tools start, but their exit codes are lost.
std::string find_program(const std::string& name) {
#ifdef _WIN32
  (void)name;
  return "";
#else
  const char* path = getenv("PATH");
  std::string dirs = path ? path : "/usr/bin:/bin";
  for (size_t at = 0; at <= dirs.size();) {
    size_t end = dirs.find(':', at);
    if (end == std::string::npos) end = dirs.size();
    const std::string candidate = dirs.substr(at, end - at) + "/" + name;
    if (end > at && access(candidate.c_str(), X_OK) == 0) return candidate;
    at = end + 1;
  }
  return "";
#endif
}

// Runs a patch tool in `dir` with its messages on the result's output; no
// terminal to ask questions on.
run_result run_tool(const std::string& program, const std::vector<std::string>& args,
                    const std::string& dir, const std::string& input,
                    const std::vector<std::pair<std::string, std::string>>& env = {}) {
  run_options options;
  options.cwd = dir;
  options.binary = program;
  options.stdin_bytes = input;
  options.env = env;
  options.err = err_to::out;
#ifndef _WIN32
  options.in_child = [] { setsid(); };
#endif
  return run_quob(args, options);
}

// The host path of a tool the checks apply patches with, or "" when it is
// missing; in CI (CI set) a missing one is a failure, never a check left out.
std::string find_tool(const std::string& name) {
  const std::string path = find_program(name);
#ifndef _WIN32
  if (path.empty() && getenv("CI")) ADD_FAILURE() << name << " is missing: .ci/run installs it";
#endif
  return path;
}

// git apply in the copy, outside any repository and without the user's
// configuration. Returns whether it applied; `expected`: a failure is a
// failure of the test.
bool git_apply(const std::string& git, const tree_copy& c, const std::string& patch,
               bool expected = true) {
  if (patch.empty()) return true;  // git refuses a patch without a change
  const std::string file = c.top + "/patch";
  {
    FILE* f = fopen(file.c_str(), "wb");
    EXPECT_NE(f, nullptr);
    if (!f) return false;
    fwrite(patch.data(), 1, patch.size(), f);
    fclose(f);
  }
  run_result r = run_tool(git, {"apply", "--whitespace=nowarn", file}, c.tree(), "",
                          {{"GIT_CEILING_DIRECTORIES", c.top},
                           {"GIT_CONFIG_NOSYSTEM", "1"},
                           {"GIT_CONFIG_GLOBAL", "/dev/null"},
                           {"HOME", c.top}});
  if (expected) {
    EXPECT_EQ(r.code, 0) << "git apply: " << r.out << "\n" << patch;
  }
  return r.code == 0;
}

void patch_apply(const std::string& patch_program, const tree_copy& c, const std::string& patch) {
  run_result r = run_tool(patch_program, {"-p1", "-s"}, c.tree(), patch);
  EXPECT_EQ(r.code, 0) << "patch -p1: " << r.out << "\n" << patch;
}

// The patch less its binary changes: what GNU patch applies of it. A
// change begins at a "diff --git " line, which no hunk line can be (a text
// hunk's lines begin with a sign, base-85 has no blank).
std::string text_changes(const std::string& patch) {
  std::string kept;
  for (size_t at = 0; at < patch.size();) {
    size_t end = patch.find("\ndiff --git ", at);
    end = end == std::string::npos ? patch.size() : end + 1;
    const std::string_view change(patch.data() + at, end - at);
    if (change.find("\nGIT binary patch\n") == std::string_view::npos) kept.append(change);
    at = end;
  }
  return kept;
}

// The patch without git's "index" lines, which it may or may not write.
std::string without_index_lines(const std::string& patch) {
  std::string kept;
  for (size_t at = 0; at < patch.size();) {
    size_t end = patch.find('\n', at);
    end = end == std::string::npos ? patch.size() : end + 1;
    if (patch.compare(at, 6, "index ") != 0) kept.append(patch, at, end - at);
    at = end;
  }
  return kept;
}

// How a check runs beyond its options and switches.
struct check_setup {
  bool gnu_patch = true;  // false: GNU patch cannot apply the patch (not tried)
  std::function<void(const tree_copy&)> prepare;  // on each copy before the runs
  std::function<void()> in_child;                 // in quob's process before it starts
};

// What a checked preview printed, and the run's exit code.
struct checked {
  std::string patch;
  int code = -1;
};

// Runs `options` with `args` over three copies of base/start and checks all
// a preview promises.
checked check_preview(const temp_tree& base, const std::string& options,
                      const std::vector<std::string>& args, const check_setup& setup = {}) {
  const tree_copy c1 = make_copy(base, "c1", options);
  const tree_copy c2 = make_copy(base, "c2", options);
  const tree_copy c3 = make_copy(base, "c3", options);
  if (setup.prepare) {
    for (const tree_copy* c : {&c1, &c2, &c3}) setup.prepare(*c);
  }

  const run_outcome plain = run_copy(c1, command(args, false), setup.in_child);
  EXPECT_TRUE(plain.code == 0 || plain.code == 1) << plain.out;

  const tree_state before = state_of(c2.tree(), true);
  const run_outcome preview = run_copy(c2, command(args, true), setup.in_child);
  expect_same_tree(state_of(c2.tree(), true), before, "tree after the preview");
  EXPECT_EQ(preview.code, plain.code);
  EXPECT_EQ(preview.err, mask_root(plain.out, c1.tree()));
  EXPECT_EQ(preview.verbose, plain.verbose);
  EXPECT_TRUE(fs::is_empty(c2.top + "/tmp")) << "scratch space left in TMPDIR";

  const tree_state want = state_of(c1.tree(), false);
  const std::string git = find_tool("git");
  if (!git.empty()) {
    git_apply(git, c2, preview.out);
    expect_same_tree(state_of(c2.tree(), false), want, "git apply");
  }
  const std::string patch = setup.gnu_patch ? find_tool("patch") : "";
  if (patch.empty()) return {preview.out, plain.code};
  const std::string text = text_changes(preview.out);
  if (text == preview.out) {
    patch_apply(patch, c3, preview.out);
    expect_same_tree(state_of(c3.tree(), false), want, "patch -p1");
    return {preview.out, plain.code};
  }
  // GNU patch names each binary change and leaves it out, applies the text
  // changes as git applies them alone, and ends with 1.
  const run_result r = run_tool(patch, {"-p1", "-s"}, c3.tree(), preview.out);
  EXPECT_EQ(r.code, 1) << "patch -p1: " << r.out << "\n" << preview.out;
  EXPECT_NE(r.out.find("git binary diffs are not supported"), std::string::npos) << r.out;
  if (git.empty()) return {preview.out, plain.code};
  const tree_copy c4 = make_copy(base, "c4", options);
  if (setup.prepare) setup.prepare(c4);
  // A text change made to what a binary change left does not apply alone.
  if (git_apply(git, c4, text, false))
    expect_same_tree(state_of(c3.tree(), false), state_of(c4.tree(), false),
                     "patch -p1 with binary changes");
  return {preview.out, plain.code};
}

void write_start(const temp_tree& base, const file_list& files) {
  base.mkdir("start");
  for (const auto& [name, bytes] : files) base.write("start/" + name, bytes);
}

// ---- Random trees --------------------------------------------------------

class case_maker {
 public:
  explicit case_maker(unsigned seed) : rng_(seed) {}

  int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng_); }
  bool chance(int percent) { return pick(100) < percent; }

  // Mostly lines that no set touches, so that hunks keep their context
  // apart and merge where they meet.
  std::string line(const char* eol) {
    static const char* const kWords[] = {"alpha", "beta", "Alpha", "BETA", "gamma",
                                         "\"alpha beta\"", "\"", "<b>", "</b>", "stop",
                                         "go", "x", "", "\t", "alphabeta", "ALPHA"};
    if (chance(60)) return "line " + std::to_string(pick(100)) + eol;
    std::string text;
    const int words = pick(6);
    for (int i = 0; i < words; ++i) {
      if (i) text += ' ';
      text += kWords[pick(static_cast<int>(std::size(kWords)))];
    }
    return text + eol;
  }

  std::string file_text() {
    const int style = pick(10);  // 0-5 LF, 6-8 CR LF, 9 mixed
    std::string text;
    const int lines = chance(5) ? 0 : pick(40);
    for (int i = 0; i < lines; ++i) {
      const bool crlf = style >= 6 && (style < 9 || chance(50));
      text += line(crlf ? "\r\n" : "\n");
    }
    if (chance(20) && !text.empty()) {  // no line end at the end
      text.pop_back();
      if (!text.empty() && text.back() == '\r' && chance(50)) text.pop_back();
    }
    if (chance(2)) text += std::string(70000, 'a') + "\nalpha\n";  // a line too long: fatal
    if (chance(12) && !text.empty())  // a binary file, changed, created or emptied by the run
      text.insert(static_cast<size_t>(pick(static_cast<int>(text.size()))), 1, '\0');
    return text;
  }

  std::string set() {
    static const char* const kSearch[] = {"alpha", "beta", "Alpha", "go", "x", "<b>", "line 1"};
    static const char* const kReplace[] = {"ALPHA", "",   "b",          "alpha alpha",
                                           "\"q\"", "xx", "one^10^two", "r^13^^10^n"};
    std::string s = "SET = START, set " + std::to_string(sets_++) + "\n";
    switch (pick(7)) {
      case 0:
        s += "BLOCKSTART = ON\nSEARCH = <b>\nBLOCKEND = </b>\n";
        if (chance(50)) s += "BLOCKSTOP = stop\n";
        if (chance(30)) s += "BLOCKEOF = ON\n";
        s += chance(30) ? "REPLACE =\n" : "REPLACE = [block]\n";
        return s + "SET = END\n";
      case 1:
        return s + "REGEX = ON\n" + pattern() + "SET = END\n";
      default:
        break;
    }
    s += std::string("SEARCH = ") + kSearch[pick(static_cast<int>(std::size(kSearch)))] + "\n";
    s += std::string("REPLACE = ") + kReplace[pick(static_cast<int>(std::size(kReplace)))] + "\n";
    switch (pick(5)) {
      case 1: s += "IGNORECASE = ON\n"; break;
      case 2: s += "INQUOTES = ON\n"; break;
      case 3: s += "ACTIVATE = go\n"; break;
      default: break;
    }
    return s + "SET = END\n";
  }

  // A pattern set's lines, with groups in its replacement.
  std::string pattern() {
    static const char* const kSets[] = {
        "SEARCH = a(l+)pha\nREPLACE = <$1>\n",
        "SEARCH = (?i)(alpha|beta)\nREPLACE = [$1]\n",
        "SEARCH = \\b(\\w)(\\w*)\\b\nREPLACE = $2$1\n",
        "SEARCH = (?P<w>be+ta)\\s+\nREPLACE = ${w}_\n",
        "SEARCH = x*\nREPLACE = -\n",
        "SEARCH = \\s+$\nREPLACE = \"\"\n",
        "SEARCH = ^line (\\d)$\nREPLACE = \"\"\n",
        "SEARCH = ALPHA|b(e)ta\nREPLACE = $0$1\nIGNORECASE = ON\n",
        "SEARCH = alpha\\s?\nREPLACE = a\nINQUOTES = ON\n",
        "ACTIVATE = g[o]\nSEARCH = (\\w+)\nREPLACE = $1!\n",
        "BLOCKSTART = ON\nSEARCH = <(b)>\nBLOCKEND = </\\w>\nREPLACE = [$1]\n",
        ("BLOCKSTART = ON\nSEARCH = <(b)>\nBLOCKEND = </\\w>\nBLOCKSTOP = st(o|0)p\n"
         "BLOCKEOF = ON\nREPLACE = [$1]\n"),
    };
    return kSets[pick(static_cast<int>(std::size(kSets)))];
  }

  // Writes a random start tree into base/start; returns the options file's
  // body and fills `args` with the switches.
  std::string make(const temp_tree& base, std::vector<std::string>* args) {
    static const char* const kDirs[] = {".", "sub", "sub dir", "sub/deep"};
    static const char* const kNames[] = {"a.txt", "b c.txt", "C.TXT", "d.doc",   "d.txt", "d.zz",
                                         "a.doc", "a.dat",   "a.out", "B C.OUT", "e.txt",
                                         "f g.doc"};
    base.mkdir("start");
    const int dirs = 1 + pick(4);
    for (int d = 0; d < dirs; ++d) {
      for (const char* name : kNames) {
        if (!chance(50)) continue;
        const std::string rel = std::string("start/") + kDirs[d] + "/" + name;
        base.write(rel, file_text());
        if (chance(4))
          fs::permissions(base.path(rel), fs::perms::owner_write, fs::perm_options::remove);
      }
    }
    std::string o;
    switch (pick(8)) {
      case 0: o += "FILEINCLUDE = *.txt,*\n"; break;
      case 1: o += "FILEINCLUDE = *.txt,out\n"; break;
      // Files of a directory come in order of name, then extension: d.doc
      // writes d.txt, which is then rewritten in place...
      case 2: o += "FILEINCLUDE = *.doc,txt\nFILEINCLUDE = *.txt,*\n"; break;
      // ...d.txt is rewritten in place, then replaced by d.zz's output...
      case 3: o += "FILEINCLUDE = *.txt,*\nFILEINCLUDE = *.zz,txt\n"; break;
      // ...a.doc and a.txt both write a.out...
      case 4: o += "FILEINCLUDE = *.txt,out\nFILEINCLUDE = *.doc,out\n"; break;
      // ...a.out is rewritten in place, then replaced by a.txt's output...
      case 5: o += "FILEINCLUDE = *.txt,out\nFILEINCLUDE = *.out,*\n"; break;
      // ...a.dat writes a.out, which is then rewritten in place.
      case 6: o += "FILEINCLUDE = *.dat,out\nFILEINCLUDE = *.out,*\n"; break;
      default: o += "FILEINCLUDE = *.*,new\n"; break;
    }
    if (chance(20)) o += "FILEEXCLUDE = e.txt\n";
    if (chance(60)) o += "PATHS = ON\n";
    const bool verbose = chance(60);
    if (verbose) o += "VERBOSE = ../rep.log, OVERWRITE\n";
    if (chance(25)) o += "COMPRESSLINES = ON\n";
    const int sets = 1 + pick(4);
    for (int i = 0; i < sets; ++i) o += set();
    args->clear();
    static const char* const kWorkers[] = {"", "/J1", "/J3"};
    if (const char* w = kWorkers[pick(3)]; *w) args->push_back(w);
    if (verbose && chance(15)) args->push_back("/D5");
    if (chance(5)) args->push_back("/T");
    if (chance(5)) args->push_back("/N");
    return o;
  }

 private:
  std::mt19937 rng_;
  int sets_ = 0;
};

TEST(PreviewTest, RandomTreesPatchToWhatTheRunLeaves) {
  int patched = 0, fatal = 0, binary = 0;
  for (unsigned seed = 1; seed <= 40; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    temp_tree base;
    case_maker maker(seed);
    std::vector<std::string> args;
    const std::string options = maker.make(base, &args);
    SCOPED_TRACE(options);
    const checked c = check_preview(base, options, args);
    patched += !c.patch.empty();
    fatal += c.code != 0;
    binary += c.patch.find("\nGIT binary patch\n") != std::string::npos;
  }
  // The random cases reach the paths that matter.
  EXPECT_GT(patched, 20);
  EXPECT_GT(fatal, 0);
  EXPECT_GT(binary, 5);
}

// ---- Cases ---------------------------------------------------------------

const std::string kVerbose = "VERBOSE = ../rep.log, OVERWRITE\n";
const std::string kOmega = "SET = START, s\nSEARCH = alpha\nREPLACE = omega\nSET = END\n";
const std::string kBeta = "SET = START, s\nSEARCH = alpha\nREPLACE = alpha beta\nSET = END\n";

struct patch_case {
  const char* label;
  file_list files;
  std::string options;  // after the version line
  std::vector<std::string> args;
  std::string patch;  // as git writes it, without index lines
  bool gnu_patch = true;
  const char* read_only = nullptr;  // a file the owner may not write
};

std::string case_name(const testing::TestParamInfo<patch_case>& info) { return info.param.label; }
void PrintTo(const patch_case& c, std::ostream* os) { *os << c.label; }

class PreviewPatch : public testing::TestWithParam<patch_case> {};

TEST_P(PreviewPatch, ShowsTheRunsChanges) {
  const patch_case& c = GetParam();
#ifdef _WIN32
  for (const auto& file : c.files) {
    const std::string& name = file.first;
    if (name.find_first_of("\"\\\t\n") != std::string::npos || contains(name, " /"))
      GTEST_SKIP() << "POSIX only: Windows names hold no quote, backslash, tab or line end, "
                      "and lose a blank at their end";
  }
  // The one such case replaces the read-only file by an output.
  if (c.read_only)
    GTEST_SKIP() << "POSIX only: an output replaces a read-only file only where the user "
                    "may open it for writing (root); on Windows nobody may, and the output "
                    "is refused (\"Cannot open file for OUTPUT\"), as for any user on POSIX";
#endif
  for (const char* workers : {"/J1", "/J3"}) {
    SCOPED_TRACE(workers);
    temp_tree base;
    write_start(base, c.files);
    if (c.read_only)
      fs::permissions(base.path(std::string("start/") + c.read_only), fs::perms::owner_write,
                      fs::perm_options::remove);
    std::vector<std::string> args = c.args;
    args.push_back(workers);
    check_setup setup;
    setup.gnu_patch = c.gnu_patch;
    const std::string patch = check_preview(base, kVerbose + c.options, args, setup).patch;
    EXPECT_EQ(without_index_lines(patch), c.patch);
  }
}

const std::string kTwelve =
    "l1\nalpha 2\nl3\nl4\nl5\nl6\nl7\nl8\nl9\nl10\nalpha 11\nl12\n";
const std::string kLong = std::string(70000, 'a') + "\n";

INSTANTIATE_TEST_SUITE_P(
    InPlace, PreviewPatch,
    testing::Values(
        patch_case{"HunksWithContext",
                   {{"a.txt", kTwelve}},
                   "FILEINCLUDE = *.txt,*\n" + kOmega,
                   {},
                   "diff --git a/a.txt b/a.txt\n--- a/a.txt\n+++ b/a.txt\n"
                   "@@ -1,5 +1,5 @@\n l1\n-alpha 2\n+omega 2\n l3\n l4\n l5\n"
                   "@@ -8,5 +8,5 @@\n l8\n l9\n l10\n-alpha 11\n+omega 11\n l12\n"},
        patch_case{"CrLfAndNoLineEndAtTheEnd",
                   {{"a.txt", "alpha\r\nkeep\r\nlast alpha"}},
                   "FILEINCLUDE = *.txt,*\n" + kOmega,
                   {},
                   "diff --git a/a.txt b/a.txt\n--- a/a.txt\n+++ b/a.txt\n"
                   "@@ -1,3 +1,3 @@\n-alpha\r\n+omega\r\n keep\r\n-last alpha\n"
                   "\\ No newline at end of file\n+last omega\n"
                   "\\ No newline at end of file\n"},
        patch_case{"UnchangedFileShowsNothing",
                   {{"a.txt", "beta\n"}, {"b.txt", "alpha\n"}},
                   "FILEINCLUDE = *.txt,*\n" + kOmega,
                   {},
                   "diff --git a/b.txt b/b.txt\n--- a/b.txt\n+++ b/b.txt\n"
                   "@@ -1 +1 @@\n-alpha\n+omega\n"},
        patch_case{"EveryLineRemoved",
                   {{"a.txt", "alpha\nalpha\n"}},
                   "FILEINCLUDE = *.txt,*\nCOMPRESSLINES = ON\n"
                   "SET = START, s\nSEARCH = alpha\nREPLACE =\nSET = END\n",
                   {},
                   "diff --git a/a.txt b/a.txt\n--- a/a.txt\n+++ b/a.txt\n"
                   "@@ -1,2 +0,0 @@\n-alpha\n-alpha\n"},
        patch_case{"PathInSubdirectory",
                   {{"sub dir/x.txt", "alpha\n"}, {"sub/deep/y.txt", "alpha\n"}},
                   "FILEINCLUDE = *.txt,*\nPATHS = ON\n" + kOmega,
                   {},
                   "diff --git a/sub/deep/y.txt b/sub/deep/y.txt\n--- a/sub/deep/y.txt\n"
                   "+++ b/sub/deep/y.txt\n@@ -1 +1 @@\n-alpha\n+omega\n"
                   "diff --git a/sub dir/x.txt b/sub dir/x.txt\n--- a/sub dir/x.txt\t\n"
                   "+++ b/sub dir/x.txt\t\n@@ -1 +1 @@\n-alpha\n+omega\n"},
        // The owner may not write it: reported, left alone, not in the patch.
        patch_case{"ReadOnlyFileIsNotShown",
                   {{"a.txt", "alpha\n"}},
                   "FILEINCLUDE = *.txt,*\n" + kOmega,
                   {},
                   "",
                   true,
                   "a.txt"},
        // The bytes after a NUL are kept as they are; git writes the change
        // as a binary one, the new bytes and then the old.
        patch_case{"BinaryFile",
                   {{"n.txt", std::string("alpha\0x\n", 8)}},
                   "FILEINCLUDE = *.txt,*\n" + kOmega,
                   {},
                   "diff --git a/n.txt b/n.txt\nGIT binary patch\nliteral 8\n"
                   "Pcmd1LO-)Z^sNezs4O#+>\n\nliteral 8\nPcmYeyDac4<sNezs4JrbO\n\n"},
        // The patch is made from what the pass changed unless that cannot
        // give the diff's: then the file is passed again (the trace shows
        // each line once all the same).
        patch_case{"LineSplitByTheReplacement",
                   {{"a.txt", "l1\nalpha\nl3\n"}, {"b.txt", "alpha\n"}},
                   "FILEINCLUDE = *.txt,*\nSET = START, s\nSEARCH = alpha\n"
                   "REPLACE = one^10^two\nSET = END\n",
                   {"/D5"},
                   "diff --git a/a.txt b/a.txt\n--- a/a.txt\n+++ b/a.txt\n"
                   "@@ -1,3 +1,4 @@\n l1\n-alpha\n+one\n+two\n l3\n"
                   "diff --git a/b.txt b/b.txt\n--- a/b.txt\n+++ b/b.txt\n"
                   "@@ -1 +1,2 @@\n-alpha\n+one\n+two\n"},
        patch_case{"DenseChangesRepeatingAnUnchangedLine",
                   {{"a.txt", "alpha\nomega\nalpha\n"}, {"b.txt", "x\nalpha\n"}},
                   "FILEINCLUDE = *.txt,*\n" + kOmega,
                   {"/D5"},
                   "diff --git a/a.txt b/a.txt\n--- a/a.txt\n+++ b/a.txt\n"
                   "@@ -1,3 +1,3 @@\n-alpha\n omega\n-alpha\n+omega\n+omega\n"
                   "diff --git a/b.txt b/b.txt\n--- a/b.txt\n+++ b/b.txt\n"
                   "@@ -1,2 +1,2 @@\n x\n-alpha\n+omega\n"}),
    case_name);

INSTANTIATE_TEST_SUITE_P(
    Outputs, PreviewPatch,
    testing::Values(
        patch_case{"CreatedOutput",
                   {{"a.txt", "alpha\nbeta\n"}},
                   "FILEINCLUDE = *.txt,out\n" + kOmega,
                   {},
                   "diff --git a/a.out b/a.out\nnew file mode 100644\n--- /dev/null\n"
                   "+++ b/a.out\n@@ -0,0 +1,2 @@\n+omega\n+beta\n"},
        patch_case{"EmptyCreatedOutput",
                   {{"a.txt", ""}},
                   "FILEINCLUDE = *.txt,out\n" + kOmega,
                   {},
                   "diff --git a/a.out b/a.out\nnew file mode 100644\n"},
        patch_case{"OutputReplacingAnother",
                   {{"a.txt", "alpha\n"}, {"a.out", "old\n"}, {"b.txt", "beta"}, {"b.out", "beta"}},
                   "FILEINCLUDE = *.txt,out\n" + kOmega,
                   {},
                   "diff --git a/a.out b/a.out\n--- a/a.out\n+++ b/a.out\n"
                   "@@ -1 +1 @@\n-old\n+omega\n"},
        patch_case{"CreatedBinaryOutput",
                   {{"n.txt", std::string("alpha\0x\n", 8)}},
                   "FILEINCLUDE = *.txt,out\n" + kOmega,
                   {},
                   "diff --git a/n.out b/n.out\nnew file mode 100644\nGIT binary patch\n"
                   "literal 8\nPcmd1LO-)Z^sNezs4O#+>\n\nliteral 0\nHcmV?d00001\n\n"},
        patch_case{"EmptiedBinaryOutput",
                   {{"a.txt", ""}, {"a.out", std::string("x\0y\n", 4)}},
                   "FILEINCLUDE = *.txt,out\n" + kOmega,
                   {},
                   "diff --git a/a.out b/a.out\nGIT binary patch\nliteral 0\nHcmV?d00001\n\n"
                   "literal 4\nLcmb<msN@0w0^k7r\n\n"},
        // The run stops at the fatal line; the output keeps the lines
        // before it, and no later file is treated.
        patch_case{"FatalLineInOutput",
                   {{"a.txt", "alpha\n" + kLong + "alpha\n"}, {"b.txt", "alpha\n"}},
                   "FILEINCLUDE = *.txt,out\n" + kOmega,
                   {},
                   "diff --git a/a.out b/a.out\nnew file mode 100644\n--- /dev/null\n"
                   "+++ b/a.out\n@@ -0,0 +1 @@\n+omega\n"},
        patch_case{"FatalFirstLineLeavesAnEmptyOutput",
                   {{"a.txt", kLong + "alpha\n"}},
                   "FILEINCLUDE = *.txt,out\n" + kOmega,
                   {},
                   "diff --git a/a.out b/a.out\nnew file mode 100644\n"},
        patch_case{"FatalLineInPlace",
                   {{"a.txt", "alpha\n"}, {"b.txt", "alpha\n" + kLong}, {"c.txt", "alpha\n"}},
                   "FILEINCLUDE = *.txt,*\n" + kOmega,
                   {},
                   "diff --git a/a.txt b/a.txt\n--- a/a.txt\n+++ b/a.txt\n"
                   "@@ -1 +1 @@\n-alpha\n+omega\n"}),
    case_name);

// A file of a directory written by an earlier file of the same listing (files
// come in order of name, then extension): each change is shown against what
// the run left there by then.
INSTANTIATE_TEST_SUITE_P(
    Overlays, PreviewPatch,
    testing::Values(
        patch_case{"OutputThenInPlace",
                   {{"d.doc", "alpha\n"}, {"d.txt", "old alpha\n"}},
                   "FILEINCLUDE = *.doc,txt\nFILEINCLUDE = *.txt,*\n" + kBeta,
                   {},
                   "diff --git a/d.txt b/d.txt\n--- a/d.txt\n+++ b/d.txt\n"
                   "@@ -1 +1 @@\n-old alpha\n+alpha beta\n"
                   "diff --git a/d.txt b/d.txt\n--- a/d.txt\n+++ b/d.txt\n"
                   "@@ -1 +1 @@\n-alpha beta\n+alpha beta beta\n"},
        patch_case{"InPlaceThenOutput",
                   {{"d.zz", "alpha\n"}, {"d.txt", "old alpha\n"}},
                   "FILEINCLUDE = *.txt,*\nFILEINCLUDE = *.zz,txt\n" + kBeta,
                   {},
                   "diff --git a/d.txt b/d.txt\n--- a/d.txt\n+++ b/d.txt\n"
                   "@@ -1 +1 @@\n-old alpha\n+old alpha beta\n"
                   "diff --git a/d.txt b/d.txt\n--- a/d.txt\n+++ b/d.txt\n"
                   "@@ -1 +1 @@\n-old alpha beta\n+alpha beta\n"},
        patch_case{"TwoInputsOneCreatedOutput",
                   {{"a.txt", "alpha\n"}, {"a.doc", "beta\n"}},
                   "FILEINCLUDE = *.txt,out\nFILEINCLUDE = *.doc,out\n" + kBeta,
                   {},
                   "diff --git a/a.out b/a.out\nnew file mode 100644\n--- /dev/null\n"
                   "+++ b/a.out\n@@ -0,0 +1 @@\n+beta\n"
                   "diff --git a/a.out b/a.out\n--- a/a.out\n+++ b/a.out\n"
                   "@@ -1 +1 @@\n-beta\n+alpha beta\n"},
        patch_case{"TwoInputsOneOutputThatWasThere",
                   {{"a.txt", "alpha\n"}, {"a.doc", "beta\n"}, {"a.out", "alpha beta\n"}},
                   "FILEINCLUDE = *.txt,out\nFILEINCLUDE = *.doc,out\n" + kBeta,
                   {},
                   "diff --git a/a.out b/a.out\n--- a/a.out\n+++ b/a.out\n"
                   "@@ -1 +1 @@\n-alpha beta\n+beta\n"
                   "diff --git a/a.out b/a.out\n--- a/a.out\n+++ b/a.out\n"
                   "@@ -1 +1 @@\n-beta\n+alpha beta\n"},
        patch_case{"OutputThenItsOutputInPlace",
                   {{"a.dat", "alpha\n"}, {"a.out", "old\n"}},
                   "FILEINCLUDE = *.dat,out\nFILEINCLUDE = *.out,*\n" + kBeta,
                   {},
                   "diff --git a/a.out b/a.out\n--- a/a.out\n+++ b/a.out\n"
                   "@@ -1 +1 @@\n-old\n+alpha beta\n"
                   "diff --git a/a.out b/a.out\n--- a/a.out\n+++ b/a.out\n"
                   "@@ -1 +1 @@\n-alpha beta\n+alpha beta beta\n"},
        // The next directory's files are handed in while this one's are
        // still being treated.
        patch_case{"NextDirectoryComesWhileFilesAreTreated",
                   {{"a/d.doc", "alpha\n"}, {"a/d.txt", "y\n"}, {"b/e.txt", "alpha\n"}},
                   "FILEINCLUDE = *.txt,out\nFILEINCLUDE = *.doc,out\nPATHS = ON\n" + kOmega,
                   {},
                   "diff --git a/a/d.out b/a/d.out\nnew file mode 100644\n--- /dev/null\n"
                   "+++ b/a/d.out\n@@ -0,0 +1 @@\n+omega\n"
                   "diff --git a/a/d.out b/a/d.out\n--- a/a/d.out\n+++ b/a/d.out\n"
                   "@@ -1 +1 @@\n-omega\n+y\n"
                   "diff --git a/b/e.out b/b/e.out\nnew file mode 100644\n--- /dev/null\n"
                   "+++ b/b/e.out\n@@ -0,0 +1 @@\n+omega\n"},
        // Each binary change against the one before: git checks the blob
        // id of what the first left.
        patch_case{"BinaryOutputThenInPlace",
                   {{"d.doc", std::string("alpha\0\n", 7)}, {"d.txt", "old alpha\n"}},
                   "FILEINCLUDE = *.doc,txt\nFILEINCLUDE = *.txt,*\n" + kBeta,
                   {},
                   "diff --git a/d.txt b/d.txt\nGIT binary patch\nliteral 12\n"
                   "TcmYeyDac4vNJ=e9WZ(h-9Bu>6\n\nliteral 10\nRcmd1LNl{45Dac6V0ss_J18@KU\n\n"
                   "diff --git a/d.txt b/d.txt\nGIT binary patch\nliteral 17\n"
                   "TcmYeyDac4vNJ=e%5DZ)ZH&q3R\n\nliteral 12\nTcmYeyDac4vNJ=e9WZ(h-9Bu>6\n\n"},
        // An output that comes out as the file it replaces shows nothing,
        // yet a later file still reads it.
        patch_case{"EqualOutputThenInPlace",
                   {{"d.doc", "alpha\n"}, {"d.txt", "alpha beta\n"}},
                   "FILEINCLUDE = *.doc,txt\nFILEINCLUDE = *.txt,*\n" + kBeta,
                   {},
                   "diff --git a/d.txt b/d.txt\n--- a/d.txt\n+++ b/d.txt\n"
                   "@@ -1 +1 @@\n-alpha beta\n+alpha beta beta\n"}),
    case_name);

// The permission bits an output takes.
INSTANTIATE_TEST_SUITE_P(
    Permissions, PreviewPatch,
    testing::Values(
        // The output d.doc writes takes the place of the read-only d.txt and
        // keeps its permission bits, so the run then refuses to rewrite
        // d.txt in place ("File is read-only"); the preview's kept copy has
        // the same bits, and shows only the first change.
        patch_case{"ReadOnlyFileReplacedByAnOutputThenInPlace",
                   {{"d.doc", "alpha\n"}, {"d.txt", "old\n"}},
                   "FILEINCLUDE = *.doc,txt\nFILEINCLUDE = *.txt,*\n" + kBeta,
                   {},
                   "diff --git a/d.txt b/d.txt\n--- a/d.txt\n+++ b/d.txt\n"
                   "@@ -1 +1 @@\n-old\n+alpha beta\n",
                   true,
                   "d.txt"}),
    case_name);

// What GNU patch 2.7 cannot apply, checked with git alone. a.out fills
// the empty a.new, a.txt empties it again. git applies the patch; patch
// refuses the second change ("would empty out the file a.new, which is
// already empty"): it judges by the file as it was before the patch began.
INSTANTIATE_TEST_SUITE_P(
    GitApplyOnly, PreviewPatch,
    testing::Values(
        patch_case{"FileEmptyAtTheStartFilledThenEmptied",
                   {{"a.new", ""}, {"a.out", "alpha\n"}, {"a.txt", ""}},
                   "FILEINCLUDE = *.out,new\nFILEINCLUDE = *.txt,new\n" + kOmega,
                   {},
                   "diff --git a/a.new b/a.new\n--- a/a.new\n+++ b/a.new\n"
                   "@@ -0,0 +1 @@\n+omega\n"
                   "diff --git a/a.new b/a.new\n--- a/a.new\n+++ b/a.new\n"
                   "@@ -1 +0,0 @@\n-omega\n",
                   false}),
    case_name);

// Test mode and count mode write nothing, so there is nothing to show.
INSTANTIATE_TEST_SUITE_P(
    Modes, PreviewPatch,
    testing::Values(patch_case{"TestSwitch", {{"a.txt", "alpha\n"}},
                               "FILEINCLUDE = *.txt,out\n" + kOmega, {"/T"}, ""},
                    patch_case{"CountSwitch", {{"a.txt", "alpha\n"}},
                               "FILEINCLUDE = *.txt,*\n" + kOmega, {"/N"}, ""},
                    patch_case{"TestModeKeyword", {{"a.txt", "alpha\n"}},
                               "FILEINCLUDE = *.txt,*\nTESTMODE = FILENAMES\n" + kOmega, {}, ""},
                    patch_case{"CountModeKeyword", {{"a.txt", "alpha\n"}},
                               "FILEINCLUDE = *.txt,out\nTESTMODE = COUNT\n" + kOmega, {}, ""}),
    case_name);

// Runs that end before any file is treated show only their console, on
// standard error, with the run's exit code.
INSTANTIATE_TEST_SUITE_P(
    ConsoleOnly, PreviewPatch,
    testing::Values(patch_case{"BadKeyword", {{"a.txt", "alpha\n"}},
                               "FILEINCLUDE = *.txt,*\nNOSUCHKEYWORD = 1\n" + kOmega, {}, ""},
                    patch_case{"UnknownSwitch", {{"a.txt", "alpha\n"}},
                               "FILEINCLUDE = *.txt,*\n" + kOmega, {"/Q"}, ""},
                    patch_case{"Help", {{"a.txt", "alpha\n"}},
                               "FILEINCLUDE = *.txt,*\n" + kOmega, {"/?"}, ""},
                    patch_case{"BrokenPattern", {{"a.txt", "alpha\n"}},
                               "FILEINCLUDE = *.txt,*\n"
                               "SET = START, s\nREGEX = ON\nSEARCH = a(b\nREPLACE = x\nSET = END\n",
                               {}, ""}),
    case_name);

// Names as git writes them: quoted with C escapes where a byte needs it, and
// a TAB after a name holding a blank on the ---/+++ lines.
INSTANTIATE_TEST_SUITE_P(
    Names, PreviewPatch,
    testing::Values(
        patch_case{"Blank",
                   {{"b c.txt", "alpha\n"}},
                   "FILEINCLUDE = *.txt,*\n" + kOmega,
                   {},
                   "diff --git a/b c.txt b/b c.txt\n--- a/b c.txt\t\n+++ b/b c.txt\t\n"
                   "@@ -1 +1 @@\n-alpha\n+omega\n"},
        patch_case{"BlankInCreatedOutput",
                   {{"n w.txt", "alpha\n"}},
                   "FILEINCLUDE = *.txt,out\n" + kOmega,
                   {},
                   "diff --git a/n w.out b/n w.out\nnew file mode 100644\n--- /dev/null\n"
                   "+++ b/n w.out\t\n@@ -0,0 +1 @@\n+omega\n"},
        patch_case{"LeadingBlank",
                   {{" lead.txt", "alpha\n"}},
                   "FILEINCLUDE = *.txt,*\n" + kOmega,
                   {},
                   "diff --git a/ lead.txt b/ lead.txt\n--- a/ lead.txt\t\n+++ b/ lead.txt\t\n"
                   "@@ -1 +1 @@\n-alpha\n+omega\n"},
        patch_case{"DirectoryEndingInABlank",
                   {{"dir /y.txt", "alpha\n"}},
                   "FILEINCLUDE = *.txt,*\nPATHS = ON\n" + kOmega,
                   {},
                   "diff --git a/dir /y.txt b/dir /y.txt\n--- a/dir /y.txt\t\n"
                   "+++ b/dir /y.txt\t\n@@ -1 +1 @@\n-alpha\n+omega\n"},
        // git writes this name bare; GNU patch reads a header-only new file's
        // name with a blank only when quoted, and git takes it either way.
        patch_case{"BlankInEmptyCreatedOutput",
                   {{"e f.txt", ""}},
                   "FILEINCLUDE = *.txt,out\n" + kOmega,
                   {},
                   "diff --git \"a/e f.out\" \"b/e f.out\"\nnew file mode 100644\n"},
        // git writes it bare; quoted, both appliers read where the name ends.
        patch_case{"BlankInBinaryFile",
                   {{"b c.txt", std::string("alpha\0\n", 7)}},
                   "FILEINCLUDE = *.txt,*\n" + kOmega,
                   {},
                   "diff --git \"a/b c.txt\" \"b/b c.txt\"\nGIT binary patch\nliteral 7\n"
                   "Ocmd1LO-)Z^-~s>&U;-2X\n\nliteral 7\nOcmYeyDac4<-~s>&GXfC+\n\n"},
        patch_case{"Quote",
                   {{"q\"x.txt", "alpha\n"}},
                   "FILEINCLUDE = *.txt,*\n" + kOmega,
                   {},
                   "diff --git \"a/q\\\"x.txt\" \"b/q\\\"x.txt\"\n--- \"a/q\\\"x.txt\"\n"
                   "+++ \"b/q\\\"x.txt\"\n@@ -1 +1 @@\n-alpha\n+omega\n"},
        patch_case{"QuoteAndBlank",
                   {{"q\" y.txt", "alpha\n"}},
                   "FILEINCLUDE = *.txt,*\n" + kOmega,
                   {},
                   "diff --git \"a/q\\\" y.txt\" \"b/q\\\" y.txt\"\n--- \"a/q\\\" y.txt\"\t\n"
                   "+++ \"b/q\\\" y.txt\"\t\n@@ -1 +1 @@\n-alpha\n+omega\n"},
        patch_case{"Backslash",
                   {{"bs\\x.txt", "alpha\n"}},
                   "FILEINCLUDE = *.txt,*\n" + kOmega,
                   {},
                   "diff --git \"a/bs\\\\x.txt\" \"b/bs\\\\x.txt\"\n--- \"a/bs\\\\x.txt\"\n"
                   "+++ \"b/bs\\\\x.txt\"\n@@ -1 +1 @@\n-alpha\n+omega\n"},
        patch_case{"Tab",
                   {{"tab\tx.txt", "alpha\n"}},
                   "FILEINCLUDE = *.txt,*\n" + kOmega,
                   {},
                   "diff --git \"a/tab\\tx.txt\" \"b/tab\\tx.txt\"\n--- \"a/tab\\tx.txt\"\n"
                   "+++ \"b/tab\\tx.txt\"\n@@ -1 +1 @@\n-alpha\n+omega\n"},
        patch_case{"LineEndAndEscape",
                   {{"n\nl\x1b.txt", "alpha\n"}},
                   "FILEINCLUDE = *.txt,*\n" + kOmega,
                   {},
                   "diff --git \"a/n\\nl\\033.txt\" \"b/n\\nl\\033.txt\"\n"
                   "--- \"a/n\\nl\\033.txt\"\n+++ \"b/n\\nl\\033.txt\"\n"
                   "@@ -1 +1 @@\n-alpha\n+omega\n"},
        patch_case{"NonAscii",
                   {{"\xc3\xa9.txt", "alpha\n"}},
                   "FILEINCLUDE = *.txt,*\n" + kOmega,
                   {},
                   "diff --git \"a/\\303\\251.txt\" \"b/\\303\\251.txt\"\n"
                   "--- \"a/\\303\\251.txt\"\n+++ \"b/\\303\\251.txt\"\n"
                   "@@ -1 +1 @@\n-alpha\n+omega\n"},
        patch_case{"NonAsciiDirectory",
                   {{"d\xc3\xa9 f/x.txt", "alpha\n"}},
                   "FILEINCLUDE = *.txt,*\nPATHS = ON\n" + kOmega,
                   {},
                   "diff --git \"a/d\\303\\251 f/x.txt\" \"b/d\\303\\251 f/x.txt\"\n"
                   "--- \"a/d\\303\\251 f/x.txt\"\t\n+++ \"b/d\\303\\251 f/x.txt\"\t\n"
                   "@@ -1 +1 @@\n-alpha\n+omega\n"}),
    case_name);

// ---- The switch, the start directory, the terminal, an unwritable directory

// Paths in the patch are relative to the start directory, wherever the run
// is started from: here PATHREAD names it from the directory above.
TEST(PreviewTest, PathsAreRelativeToTheStartDirectory) {
  temp_tree base;
  write_start(base, {{"b.txt", "alpha\n"}, {"sub/a.txt", "alpha\n"}});
  const std::string options =
      "FILEINCLUDE = *.txt,*\nPATHS = ON\nPATHREAD = tree\n" + kOmega;
  const tree_copy c1 = make_copy(base, "c1", options);
  const tree_copy c2 = make_copy(base, "c2", options);
  run_options from_top;
  from_top.cwd = c1.top;
  const run_result plain = run_quob({"o.quo"}, from_top);
  ASSERT_EQ(plain.code, 0) << plain.out;
  from_top.cwd = c2.top;
  from_top.env = {{"TMPDIR", c2.top + "/tmp"}};
  from_top.err = err_to::null;  // the console is not looked at here
  const run_result preview = run_quob({"o.quo", "/P"}, from_top);
  EXPECT_EQ(preview.code, 0);
  EXPECT_EQ(without_index_lines(preview.out),
            "diff --git a/b.txt b/b.txt\n--- a/b.txt\n+++ b/b.txt\n"
            "@@ -1 +1 @@\n-alpha\n+omega\n"
            "diff --git a/sub/a.txt b/sub/a.txt\n--- a/sub/a.txt\n+++ b/sub/a.txt\n"
            "@@ -1 +1 @@\n-alpha\n+omega\n");
  if (const std::string git = find_program("git"); !git.empty()) {
    git_apply(git, c2, preview.out);
    expect_same_tree(state_of(c2.tree(), false), state_of(c1.tree(), false), "git apply");
  }
}

// A binary change beside a text change: git apply makes exactly the run's
// bytes and, with -R, gives the start tree back; GNU patch makes the text
// file, names the binary one and ends with 1.
TEST(PreviewTest, BinaryChangeAppliesWithGit) {
  temp_tree base;
  const std::string bin = std::string("alpha\0x\n", 8);
  write_start(base, {{"bin.txt", bin}, {"t.txt", "alpha\n"}});
  const std::string options =
      "FILEINCLUDE = *.txt,*\nSET = START, s\nSEARCH = alpha\nREPLACE = beta\nSET = END\n";
  const std::string patch = check_preview(base, options, {}).patch;
  EXPECT_EQ(patch,
            "diff --git a/bin.txt b/bin.txt\n"
            "index 0f73f792f5bc2363d91a2c75b2f90dbf2742e2cd..f48b505c5f4d9cb8b280c45ff53ab54970e6147e\n"
            "GIT binary patch\nliteral 7\nOcmYdFElFgk-~s>%)dC*?\n\nliteral 8\n"
            "PcmYeyDac4<sNezs4JrbO\n\n"
            "diff --git a/t.txt b/t.txt\n--- a/t.txt\n+++ b/t.txt\n@@ -1 +1 @@\n-alpha\n+beta\n");

  const std::string git = find_tool("git");
  if (!git.empty()) {
    const tree_copy c = make_copy(base, "g1", options);
    ASSERT_TRUE(git_apply(git, c, patch));
    EXPECT_EQ(read_host(c.tree() + "/bin.txt"), std::string("beta\0x\n", 7));
    EXPECT_EQ(read_host(c.tree() + "/t.txt"), "beta\n");
    const run_result back =
        run_tool(git, {"apply", "-R", c.top + "/patch"}, c.tree(), "",
                 {{"GIT_CEILING_DIRECTORIES", c.top}, {"GIT_CONFIG_NOSYSTEM", "1"},
                  {"GIT_CONFIG_GLOBAL", "/dev/null"}, {"HOME", c.top}});
    EXPECT_EQ(back.code, 0) << back.out;
    EXPECT_EQ(read_host(c.tree() + "/bin.txt"), bin);
    EXPECT_EQ(read_host(c.tree() + "/t.txt"), "alpha\n");
  }
  const std::string gnu_patch = find_tool("patch");
  if (!gnu_patch.empty()) {
    const tree_copy c = make_copy(base, "p1", options);
    const run_result r = run_tool(gnu_patch, {"-p1"}, c.tree(), patch);
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out, "File bin.txt: git binary diffs are not supported.\npatching file t.txt\n");
    EXPECT_EQ(read_host(c.tree() + "/bin.txt"), bin);
    EXPECT_EQ(read_host(c.tree() + "/t.txt"), "beta\n");
  }
}

// A binary file whose deflated bytes fill many lines and pass zlib's output
// buffer many times over: git apply still makes exactly the run's bytes.
TEST(PreviewTest, LargeBinaryFileAppliesWithGit) {
  temp_tree base;
  std::mt19937 rng(28);
  std::string bytes;
  while (bytes.size() < 300000) {
    if (rng() % 50 == 0) bytes += "alpha\n";
    bytes.push_back(static_cast<char>(rng()));
  }
  write_start(base, {{"big.bin", bytes}, {"t.txt", "alpha\n"}});
  const std::string patch = check_preview(base, "FILEINCLUDE = *.*,*\n" + kOmega, {}).patch;
  EXPECT_NE(patch.find("\nliteral " + std::to_string(bytes.size()) + "\n"), std::string::npos);
}

// Many more files than the workers hold at once, in two directories, most
// changed on every line, some not at all, one binary and one whose record
// gives way: every number of workers gives the patch, console and report
// of one worker, and the patch gives the run's tree.
TEST(PreviewTest, ManyFilesOnManyWorkersGiveOneWorkersPatch) {
  temp_tree base;
  file_list files;
  for (int i = 0; i < 48; ++i) {
    std::string text;
    for (int l = 0; l < 40 + i; ++l)
      text += (l % 9 == 4 ? "still " : "alpha ") + std::to_string(l) + "\n";
    if (i % 11 == 5) text = "nothing to change " + std::to_string(i) + "\n";
    if (i == 17) text = std::string("alpha\0bin\n", 11);
    if (i == 30) text = "b\na\nalpha\nb\nalpha\n";  // a change the diff pairs elsewhere
    files.push_back({(i % 2 ? "d1/f" : "d2/f") + std::to_string(100 + i) + ".txt", text});
  }
  write_start(base, files);
  const std::string options = kVerbose + "FILEINCLUDE = *.txt,*\nPATHS = ON\n" +
                              "SET = START, s\nSEARCH = alpha\nREPLACE = b\nSET = END\n";
  const checked one = check_preview(base, options, {"/J1"});
  EXPECT_NE(one.patch.find("+b 0\n"), std::string::npos) << one.patch;
  // Copies whose paths are as long, for the console's columns.
  const run_outcome first = run_copy(make_copy(base, "w0", options), {"../o.quo", "/P", "/J1"});
  int copy = 0;
  for (const char* workers : {"/J2", "/J5", "/J16"}) {
    SCOPED_TRACE(workers);
    const tree_copy c = make_copy(base, "w" + std::to_string(++copy), options);
    const run_outcome r = run_copy(c, {"../o.quo", "/P", workers});
    EXPECT_EQ(r.code, first.code);
    EXPECT_TRUE(r.out == one.patch) << "the patch differs";
    EXPECT_EQ(r.err, first.err);
    EXPECT_EQ(r.verbose, first.verbose);
  }
}

// Any spelling and place of the switch: the console goes to standard error
// from the banner on, and the patch is the same.
TEST(PreviewTest, SwitchWorksInAnyFormAndPlace) {
  temp_tree base;
  write_start(base, {{"a.txt", "alpha\n"}, {"b.doc", "alpha\n"}});
  const std::string options =
      kVerbose + "FILEINCLUDE = *.txt,*\nFILEINCLUDE = *.doc,out\n" + kOmega;
  const std::string want = check_preview(base, options, {}).patch;
  ASSERT_FALSE(want.empty());
  const std::vector<std::vector<std::string>> forms = {
      {"/p", "../o.quo"},
      {"-P", "../o.quo", "/J1"},
      {"../o.quo", " /P "},
      {"/P", "../o.quo", "-p"}};
  int n = 0;
  for (const std::vector<std::string>& args : forms) {
    SCOPED_TRACE(args[0] + " " + args[1]);
    const tree_copy c = make_copy(base, "f" + std::to_string(++n), options);
    const tree_state before = state_of(c.tree(), true);
    const run_outcome r = run_copy(c, args);
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, want);
    EXPECT_EQ(r.err.rfind(banner(), 0), 0u) << r.err;
    expect_same_tree(state_of(c.tree(), true), before, "tree after the preview");
  }
}

// What previews killed before their end left in TMPDIR: the next preview
// removes the empty scratch directories of QUOB's name form that are the
// user's own and whose lock is free, and nothing else.
TEST(PreviewTest, RemovesTheEmptyScratchDirectoriesKilledPreviewsLeft) {
#ifdef _WIN32
  GTEST_SKIP() << "POSIX only: the scratch directories are told by flock and symbolic links";
#else
  temp_tree base;
  write_start(base, {{"a.txt", "alpha\n"}});
  const tree_copy c = make_copy(base, "c", "FILEINCLUDE = *.txt,*\n" + kOmega);
  const std::string tmp = c.top + "/tmp/";
  std::vector<std::string> stay = {"quob-Full01", "quob-Held01", "quob-Link01",
                                   "quob-File01", "quob-short",  "quob-Long012",
                                   "other-Left0"};
  for (const char* dir : {"quob-Left01", "quob-left02", "quob-Full01", "quob-Held01",
                          "quob-short", "quob-Long012", "other-Left0"})
    fs::create_directory(tmp + dir);
  base.write("c/tmp/quob-Full01/scratch", "a result\n");
  base.write("c/tmp/quob-File01", "not a directory\n");
  fs::create_directory(c.top + "/target");
  fs::create_directory_symlink(c.top + "/target", tmp + "quob-Link01");
  // A preview still at work holds the lock of its directory.
  const int held = open((tmp + "quob-Held01").c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(held, 0);
  ASSERT_EQ(flock(held, LOCK_EX), 0);
  if (geteuid() == 0) {
    fs::create_directory(tmp + "quob-Othr01");
    ASSERT_EQ(chown((tmp + "quob-Othr01").c_str(), 65534, 65534), 0);
    stay.push_back("quob-Othr01");
  }
  const run_outcome r = run_copy(c, {"../o.quo", "/P"});
  close(held);
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_TRUE(contains(r.out, "+omega")) << r.out;
  std::sort(stay.begin(), stay.end());
  EXPECT_EQ(base.list("c/tmp"), stay);
  EXPECT_TRUE(fs::is_directory(c.top + "/target"));
#endif
}

#ifndef _WIN32
// Removes the colour escapes (ESC [ digits and semicolons m).
std::string strip_colour(const std::string& text) {
  std::string plain;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\033' && i + 1 < text.size() && text[i + 1] == '[') {
      size_t j = i + 2;
      while (j < text.size() && (isdigit(static_cast<unsigned char>(text[j])) || text[j] == ';'))
        ++j;
      if (j < text.size() && text[j] == 'm') {
        i = j;
        continue;
      }
    }
    plain += text[i];
  }
  return plain;
}

// Expects each line of a coloured patch to carry git's colour for its kind:
// bold file headers, cyan hunk headers, red removed and green added lines,
// each ended by a reset; context lines and a binary change's lines from
// "GIT binary patch" on uncoloured.
void expect_git_colours(const std::string& coloured) {
  bool header = false, binary = false;
  int kinds[5] = {};
  for (size_t at = 0; at < coloured.size();) {
    size_t end = coloured.find('\n', at);
    end = end == std::string::npos ? coloured.size() : end;
    const std::string line = coloured.substr(at, end - at);
    const std::string plain = strip_colour(line);
    at = end + 1;
    SCOPED_TRACE(line);
    const auto starts = [&](const char* colour) { return line.rfind(colour, 0) == 0; };
    const bool reset = contains(line, "\033[m");
    if (plain.rfind("diff --git ", 0) == 0) {
      header = true;
      binary = false;
    } else if (header && plain == "GIT binary patch") {
      header = false;
      binary = true;
    }
    if (binary) {
      EXPECT_EQ(line, plain);
      ++kinds[4];
    } else if (plain.rfind("@@ ", 0) == 0) {
      header = false;
      EXPECT_TRUE(starts("\033[36m") && reset);
      ++kinds[1];
    } else if (header) {
      EXPECT_TRUE(starts("\033[1m") && reset);
      ++kinds[0];
    } else if (plain[0] == '-') {
      EXPECT_TRUE(starts("\033[31m") && reset);
      ++kinds[2];
    } else if (plain[0] == '+') {
      EXPECT_TRUE(starts("\033[32m") && reset);
      ++kinds[3];
    } else if (plain[0] == ' ') {
      EXPECT_FALSE(starts("\033[3"));
    }
  }
  for (int count : kinds) EXPECT_GT(count, 0) << coloured;
}

// A pseudo-terminal in raw mode, so that what is written to it reads back
// byte for byte.
struct terminal {
  int master = -1;
  int slave = -1;
  ~terminal() {
    if (master >= 0) close(master);
    if (slave >= 0) close(slave);
  }
  bool open_raw() {
    master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return false;
    slave = open(ptsname(master), O_RDWR | O_NOCTTY | O_CLOEXEC);
    struct termios mode;
    if (slave < 0 || tcgetattr(slave, &mode) != 0) return false;
    cfmakeraw(&mode);
    return tcsetattr(slave, TCSANOW, &mode) == 0;
  }
  // All that was written to the terminal, once no writer is left.
  std::string drain() {
    close(slave);
    slave = -1;
    std::string text;
    char buf[4096];
    struct pollfd p = {master, POLLIN, 0};
    while (poll(&p, 1, 10000) > 0) {
      ssize_t n = read(master, buf, sizeof buf);
      if (n <= 0) break;
      text.append(buf, static_cast<size_t>(n));
    }
    return text;
  }
};

struct colour_case {
  const char* label;
  const char* no_color;  // NO_COLOR's value; unset when null
  bool coloured;
};

void PrintTo(const colour_case& c, std::ostream* os) { *os << c.label; }

class PreviewColour : public testing::TestWithParam<colour_case> {};

// On a terminal the patch is coloured as git colours it, unless NO_COLOR
// holds a value; into a pipe it never is.
TEST_P(PreviewColour, OnATerminal) {
  const colour_case& c = GetParam();
  temp_tree base;
  write_start(base, {{"a.txt", kTwelve + "last alpha"},
                     {"b.txt", std::string("alpha\0x\n", 8)},
                     {"n w.doc", "alpha\n"}});
  const std::string options =
      kVerbose + "FILEINCLUDE = *.txt,*\nFILEINCLUDE = *.doc,out\n" + kOmega;
  check_setup setup;
  setup.in_child = [] { unsetenv("NO_COLOR"); };
  const std::string plain = check_preview(base, options, {}, setup).patch;
  EXPECT_FALSE(contains(plain, "\033")) << plain;

  terminal t;
  if (!t.open_raw()) GTEST_SKIP() << "no pseudo-terminals";
  const tree_copy copy = make_copy(base, "tt", options);
  const int slave = t.slave;
  const char* no_color = c.no_color;
  const run_outcome r = run_copy(copy, command({}, true), [slave, no_color] {
    if (dup2(slave, 1) < 0) _exit(125);
    if (no_color)
      setenv("NO_COLOR", no_color, 1);
    else
      unsetenv("NO_COLOR");
  });
  const std::string shown = t.drain();
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(strip_colour(shown), plain);
  if (c.coloured)
    expect_git_colours(shown);
  else
    EXPECT_EQ(shown, plain);
}

INSTANTIATE_TEST_SUITE_P(NoColor, PreviewColour,
                         testing::Values(colour_case{"Unset", nullptr, true},
                                         colour_case{"Set", "1", false},
                                         colour_case{"Empty", "", true}),
                         [](const auto& info) { return std::string(info.param.label); });

// A directory the run may not write in is reported as in the run, and its
// files are left out of the patch. As root the runs go as nobody.
TEST(PreviewTest, UnwritableDirectoryIsReportedAsInTheRun) {
  for (const char* spec : {"*.txt,*", "*.txt,out"}) {
    SCOPED_TRACE(spec);
    temp_tree base;
    write_start(base, {{"ro/a.txt", "alpha\n"}, {"rw/b.txt", "alpha\n"}});
    check_setup setup;
    // The run as nobody keeps its journal beside the tree, in a directory
    // of its own.
    setup.in_child = [inner = unprivileged(base).in_child] {
      char cwd[4096];
      if (getcwd(cwd, sizeof cwd))
        setenv("XDG_STATE_HOME", (std::string(cwd) + "/../state").c_str(), 1);
      if (inner) inner();
    };
    setup.prepare = [](const tree_copy& c) {
      for (const std::string& dir : {c.top, c.top + "/tmp", c.tree(), c.tree() + "/rw"})
        chmod(dir.c_str(), 0777);
      chmod((c.tree() + "/ro").c_str(), 0555);
    };
    // Whether the runs can go as nobody at all.
    {
      const tree_copy probe = make_copy(base, "pr", "");
      setup.prepare(probe);
      const run_outcome r = run_copy(probe, {"--version"}, setup.in_child);
      if (could_not_run_as_nobody({r.out, r.code})) GTEST_SKIP() << "quob cannot run as nobody";
    }
    const std::string patch =
        check_preview(base, kVerbose + "FILEINCLUDE = " + spec + "\nPATHS = ON\n" + kOmega, {},
                      setup)
            .patch;
    EXPECT_FALSE(contains(patch, "ro/")) << patch;
    EXPECT_TRUE(contains(patch, "rw/b.")) << patch;
    EXPECT_TRUE(contains(read_host(base.path("c2/err")), "Cannot open file for OUTPUT:\n"));
  }
}

// A patch that cannot be written is no patch shown: the run says so and
// ends as one with an error.
TEST(PreviewTest, APatchThatCannotBeWrittenIsReported) {
  if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full on this host";
  temp_tree base;
  write_start(base, {{"a.txt", "alpha\n"}});
  const tree_copy c = make_copy(base, "c", "FILEINCLUDE = *.txt,*\nPATHS = ON\n" + kOmega);
  run_options o;
  o.cwd = c.top;
  o.in_child = [] {  // the console to the pipe, the patch to a full disk
    const int full = open("/dev/full", O_WRONLY);
    if (full < 0 || dup2(1, 2) < 0 || dup2(full, 1) < 0) _exit(125);
  };
  const run_result r = run_quob({"o.quo", "/P"}, o);
  EXPECT_EQ(r.code, 0);
  EXPECT_TRUE(contains(r.out, "\nCannot write the patch to standard output\n")) << r.out;
  EXPECT_TRUE(contains(r.out, "****** Error detected!")) << r.out;
  EXPECT_EQ(read_host(c.tree() + "/a.txt"), "alpha\n");
}
#else  // _WIN32
TEST(PreviewTest, PosixOnly) {
  GTEST_SKIP() << "POSIX only: the colours on a pseudo-terminal, and a directory the run may not "
                  "write in as nobody";
}
#endif  // _WIN32

}  // namespace
