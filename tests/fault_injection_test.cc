// Failures of the host, end to end. quob_faults fails the n-th system call
// of one kind with one error, for every n until a run no longer reaches that
// call, over an in-place job and an output-extension job on a small tree;
// then the same jobs run with the shipped quob on a disk that really fills.
// After every run no byte is lost: each file holds its original bytes or its
// complete rewrite, no temporary file is left (but one whose delete failed,
// which a message names), every file that did not end as its rewrite is
// named by a message, and the run went on to the others.
#ifndef _WIN32
#include <signal.h>
#include <sys/mount.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "options_test_util.h"
#include "test_util.h"

namespace fs = std::filesystem;
using namespace testing_util;

namespace {

const char kNotice[] = "\a\n****** Error detected!";

// A file's bytes in short: their count and hash. Runs compare these, so
// that the megabytes of each run are read once and never copied.
struct digest {
  size_t size = 0;
  size_t hash = 0;
  bool operator==(const digest&) const = default;
};

digest digest_of(std::string_view bytes) {
  return {bytes.size(), std::hash<std::string_view>{}(bytes)};
}

// The digest of the file at `path`, read into a buffer each thread keeps.
digest digest_of_file(const std::string& path) {
  thread_local std::string buffer;
  FILE* f = fopen(path.c_str(), "rb");
  if (!f) return {};
  buffer.resize(static_cast<size_t>(fs::file_size(path)));
  buffer.resize(fread(buffer.data(), 1, buffer.size(), f));
  fclose(f);
  return digest_of(buffer);
}

// Path in the tree ('/' between parts) -> digest, of every regular file.
using snapshot = std::map<std::string, digest>;

// LF and CR LF files, a file without a match, one that the job excludes, one
// it does not select, and one bigger than a read or write block (1 MB), in
// a few directories.
const std::map<std::string, std::string>& original_files() {
  static const std::map<std::string, std::string> files = [] {
    std::string big;
    for (int i = 0; i < 40000; ++i) big += fmt("line %06d holds %s text\n", i, i % 5 ? "some" : "old");
    return std::map<std::string, std::string>{{"A.TXT", "an old line\nkept\nold and old\n"},
          {"B.TXT", "old\r\nkept\r\nthe old one\r\n"},
          {"BIG.TXT", big},
          {"KEEP.TXT", "old but excluded\n"},
          {"N.TXT", "nothing to change\n"},
          {"SUB1/C.TXT", "old\r\n"},
          {"SUB1/DEEP/D.TXT", "x\nold\n"},
          {"SUB2/E.TXT", "old\nold"},
          {"SUB2/F.TXT", "no match\r\n"},
          {"SUB2/G.DAT", "old but not selected\n"}};
  }();
  return files;
}

const snapshot& original_digests() {
  static const snapshot digests = [] {
    snapshot d;
    for (const auto& [rel, bytes] : original_files()) d[rel] = digest_of(bytes);
    return d;
  }();
  return digests;
}

struct job {
  const char* label;
  bool in_place;
  bool verbose;           // problems go to a verbose file beside the tree
  const char* base_plan;  // faults of every run of quob_faults
  const char* pieces = "";  // QUOB_TEST_PIECES: BIG.TXT cut in pieces
};

// In place with unnamed temporary files, and with named ones as where the
// host cannot make unnamed files; and to other files.
const job kJobs[] = {{"InPlace", true, true, ""},
                     {"InPlaceNamedTemporary", true, false, "tmpfile:*:EOPNOTSUPP"},
                     {"OutputExtension", false, false, ""},
                     {"InPlaceInPieces", true, true, "", "100000,50000"}};

bool is_temp_name(const std::string& name) {
  if (name.size() < 8 || name.compare(0, 3, "TMP") != 0) return false;
  if (name.compare(name.size() - 4, 4, ".$$$") != 0) return false;
  for (size_t i = 3; i < name.size() - 4; ++i)
    if (!isdigit(static_cast<unsigned char>(name[i]))) return false;
  return true;
}

// What one run left behind.
struct outcome {
  run_result result;
  std::string verbose;  // the verbose file, when the job has one
  snapshot files;
  std::vector<std::string> temp_files;  // temporary names anywhere in the tree
  bool struck = false;  // the planned fault was reached
};

// A work directory holding the tree, the options file, the verbose file and
// the log of faults that struck; runs a job over a fresh copy of the tree.
class fault_bench {
 public:
  explicit fault_bench(const job& j) : job_(j) {
    work_.mkdir("tree");
    std::vector<std::string> control = {j.in_place ? "FILEINCLUDE=*.TXT,*" : "FILEINCLUDE=*.TXT",
                                        "FILEEXCLUDE=KEEP.TXT", "PATHS=YES"};
    if (j.verbose) control.push_back("VERBOSE=C:" + work_.path("rep.log"));
    write_options(work_, control);
  }

  std::string tree_path() const { return work_.path("tree"); }
  std::string state_path() const { return work_.path("state"); }

  // Runs `binary` under `plan` ("" for none) over a fresh tree.
  outcome run(const std::string& binary, const std::string& plan,
              run_options options = {}) const {
    reset_tree();
    fs::remove(work_.path("rep.log"));
    fs::remove(work_.path("strikes"));
    // Each run keeps its undo journal, so that faults strike the journal's
    // calls too; a fresh one, so that each run makes the same calls.
    fs::remove_all(state_path());
    options.cwd = tree_path();
    options.binary = binary;
    std::string faults = job_.base_plan;
    if (!plan.empty()) faults += (faults.empty() ? "" : ";") + plan;
    options.env.insert(options.env.begin(), {{"QUOB_FAULT", faults},
                                             {"QUOB_FAULT_LOG", work_.path("strikes")},
                                             {"XDG_STATE_HOME", state_path()}});
    if (*job_.pieces) options.env.emplace_back("QUOB_TEST_PIECES", job_.pieces);
    auto setup = options.in_child;
    options.in_child = [setup] {
      if (setup) setup();
      alarm(30);  // a run that hangs is killed and counts as a crash
    };
    outcome o;
    o.result = run_quob({"C:" + work_.path("o.quo")}, options);
    if (job_.verbose) o.verbose = work_.read("rep.log");
    o.struck = work_.exists("strikes");
    for (auto it = fs::recursive_directory_iterator(tree_path());
         it != fs::recursive_directory_iterator(); ++it) {
      std::string rel = fs::relative(it->path(), tree_path()).string();
      if (is_temp_name(it->path().filename().string())) o.temp_files.push_back(rel);
      if (it->is_regular_file()) o.files[rel] = digest_of_file(it->path().string());
    }
    last_ = o.files;
    return o;
  }

  // Puts the original tree back: rewrites the files the last run changed
  // and removes those it added. The tree directory itself stays (it may be
  // a mount point).
  void reset_tree() const {
    if (!last_) {
      for (const auto& entry : fs::directory_iterator(tree_path())) fs::remove_all(entry.path());
      work_.mkdir("tree/EMPTY");
    }
    for (const auto& [rel, bytes] : original_files()) {
      if (!last_ || !last_->count(rel) || last_->at(rel) != original_digests().at(rel))
        work_.write("tree/" + rel, bytes);
    }
    if (last_) {
      for (const auto& [rel, d] : *last_)
        if (!original_files().count(rel)) fs::remove(tree_path() + "/" + rel);
    }
  }

  // The next run starts from a tree built anew (after a change beneath it).
  void forget_tree() { last_.reset(); }

 private:
  const job& job_;
  temp_tree work_;
  mutable std::optional<snapshot> last_;  // what the last run left
};

// The report form of `rel` in the tree whose report form is `root`: the
// directories upper-cased as the walk shows them, the name as spelled.
std::string report_path(const std::string& root, const std::string& rel) {
  std::string path = root + "\\" + rel;
  for (char& c : path)
    if (c == '/') c = '\\';
  return path;
}

// Whether a message names `path`: "<what>:" and the quoted path, letter
// case aside (the walk shows paths as spelled, the processing upper-cased).
bool names(const std::string& messages, const std::string& path) {
  return contains(upper(messages), ":\n\"" + upper(path) + "\"\n");
}

// The messages that end a run early with code 1.
const char* const kFatalMessages[] = {"Cannot open Parameter file: ", "Cannot read Parameter file: ",
                                      "Cannot open Stat file \"", "Cannot change to"};

// Checks the invariants of one run against the tree before and after a
// clean run; returns what is wrong, one line per finding.
class run_checker {
 public:
  run_checker(const job& j, std::string root, const snapshot& original, const outcome& clean)
      : job_(j), root_(std::move(root)), original_(original), clean_(clean) {}

  // Whether `o` ends exactly as the clean run: files, console and report.
  bool same_as_clean(const outcome& o) const {
    return o.files == clean_.files && o.result.code == clean_.result.code &&
           mask_times(o.result.out) == mask_times(clean_.result.out) &&
           mask_times(o.verbose) == mask_times(clean_.verbose);
  }

  std::vector<std::string> check(const outcome& o, size_t* files_checked) const {
    std::vector<std::string> found;
    const std::string messages = o.result.out + o.verbose;
    const int code = o.result.code;
    if (code == -1) found.push_back("crashed or hung");
    const bool fatal = code == 1 && any_fatal_message(o.result.out);
    if (code != 0 && code != -1 && !fatal) found.push_back(fmt("exit code %d", code));
    // A temporary file that could not be deleted must be named.
    auto reported_temp = [&](const std::string& rel) {
      return is_temp_name(fs::path(rel).filename().string()) &&
             names(messages, report_path(root_, rel));
    };
    for (const std::string& t : o.temp_files)
      if (!reported_temp(t)) found.push_back("temporary file left: " + t);
    for (const auto& [rel, d] : o.files)
      if (!original_.count(rel) && !clean_.files.count(rel) && !reported_temp(rel))
        found.push_back("stray file: " + rel);

    int named_alone = 0;
    bool notice_needed = false;
    for (const auto& [rel, expected] : clean_.files) {
      ++*files_checked;
      auto now = o.files.find(rel);
      const bool present = now != o.files.end();
      const auto before = original_.find(rel);
      if (present && now->second == expected) continue;
      if (before != original_.end() && !(present && now->second == before->second)) {
        found.push_back("input lost or damaged: " + rel);
        continue;
      }
      // Left as it was, or (an output file) missing or incomplete.
      if (fatal) continue;
      const bool partial = present && before == original_.end();
      bool by_open = false;
      const std::string* name = naming(rel, messages, &by_open);
      if (!name) {
        found.push_back("not rewritten and not reported: " + rel);
        continue;
      }
      if (partial && by_open) found.push_back("incomplete output reported as not opened: " + rel);
      if (!by_open) notice_needed = true;
      if (*name != "dir") ++named_alone;
    }
    if (named_alone > 1) found.push_back(fmt("%d files left by one fault", named_alone));
    // A verbose file that lacks its last line was not written completely.
    if (job_.verbose && code == 0 && !ends_with(mask_times(o.verbose), "\nElapsed time: H:MM:SS\n\f")) {
      if (!contains(o.result.out, "\nCannot write Verbose file:\n\""))
        found.push_back("verbose file incomplete and not reported");
      notice_needed = true;
    }
    if (notice_needed && !contains(o.result.out, kNotice)) found.push_back("no error notice");
    return found;
  }

 private:
  static bool any_fatal_message(const std::string& out) {
    for (const char* m : kFatalMessages)
      if (contains(out, m)) return true;
    return false;
  }


  // How the messages name `rel`: "file" (its own path, or its output's),
  // or "dir" (a directory above it); nullptr when they do not. `by_open`
  // tells a "Cannot open file for ..." message, which is no error.
  const std::string* naming(const std::string& rel, const std::string& messages,
                            bool* by_open) const {
    static const std::string kFile = "file", kDir = "dir";
    std::vector<std::string> own = {report_path(root_, rel)};
    const std::string dir = rel.find('/') == std::string::npos ? "" : rel.substr(0, rel.rfind('/'));
    const std::string dir_path = dir.empty() ? root_ : report_path(root_, dir);
    if (!job_.in_place) {
      std::string other = rel.substr(0, rel.rfind('.')) + (ends_with(rel, ".UOB") ? ".TXT" : ".UOB");
      own.push_back(report_path(root_, other));
    }
    for (const std::string& path : own) {
      if (!names(messages, path)) continue;
      *by_open = contains(messages, "Cannot open file for INPUT:\n\"" + path + "\"\n") ||
                 contains(messages, "Cannot open file for OUTPUT:\n\"" + path + "\"\n");
      return &kFile;
    }
    // In place, the output that could not be opened is the temporary file.
    if (job_.in_place && contains(messages, "Cannot open file for OUTPUT:\n\"" + dir_path + "\\TMP")) {
      *by_open = true;
      return &kFile;
    }
    for (std::string up = dir;;) {
      if (names(messages, up.empty() ? root_ : report_path(root_, up))) {
        *by_open = false;
        return &kDir;
      }
      if (up.empty()) return nullptr;
      up = up.find('/') == std::string::npos ? "" : up.substr(0, up.rfind('/'));
    }
  }

  const job& job_;
  std::string root_;
  const snapshot& original_;
  const outcome& clean_;
};

// ---- Injected faults -------------------------------------------------------

struct fault_case {
  const char* kind;
  const char* error;
};

// Each kind with errors the host gives for it, and EINTR where a signal may
// interrupt the call. EINTR and a short read or write are no failures: those
// runs must end exactly as a clean run. Which error a failing call gives
// changes nothing in QUOB beyond that, so each kind has one or two.
const fault_case kCases[] = {
    {"open", "EACCES"},  {"open", "ENOSPC"},       {"open", "EINTR"},
    {"read", "EIO"},     {"read", "EINTR"},        {"read", "short"},   {"read", "short,EIO"},
    {"write", "ENOSPC"}, {"write", "EIO"},         {"write", "EINTR"},  {"write", "short"},
    {"write", "short,ENOSPC"},
    {"close", "EIO"},    {"close", "EINTR"},
    {"rename", "EIO"},   {"link", "ENOSPC"},
    {"chmod", "EPERM"},  {"chmod", "EINTR"},
    {"chown", "EPERM"},  {"chown", "EINTR"},
    {"dirread", "EIO"},  {"stat", "EACCES"},       {"unlink", "EIO"},
};

bool harmless(const fault_case& c) {
  return std::string(c.error) == "EINTR" || std::string(c.error) == "short";
}

// Figures over the whole suite, per kind of call.
struct kind_figures {
  unsigned runs = 0, faults = 0, files = 0, findings = 0;
};
std::map<std::string, kind_figures>& figures() {
  static std::map<std::string, kind_figures> f;
  return f;
}

class InjectedFault : public ::testing::TestWithParam<std::tuple<job, fault_case>> {
 public:
  static void TearDownTestSuite() {
    kind_figures total;
    printf("\n%-8s %6s %7s %8s %9s\n", "kind", "runs", "faults", "files", "findings");
    for (const auto& [kind, f] : figures()) {
      printf("%-8s %6u %7u %8u %9u\n", kind.c_str(), f.runs, f.faults, f.files, f.findings);
      total.runs += f.runs;
      total.faults += f.faults;
      total.files += f.files;
      total.findings += f.findings;
    }
    printf("%-8s %6u %7u %8u %9u\n\n", "total", total.runs, total.faults, total.files,
           total.findings);
  }
};

// One worker's share of a sweep: the runs with n = first, first + step, ...
// until one no longer reaches the planned call. Each worker has a tree of
// its own.
struct sweep_result {
  kind_figures figures;
  std::vector<std::string> findings;
  std::string broken;  // the clean runs went wrong: nothing was swept
};

sweep_result sweep(const job& j, const fault_case& c, unsigned first, unsigned step) {
  sweep_result s;
  fault_bench bench(j);
  const snapshot& original = original_digests();
  const outcome clean = bench.run(QUOB_FAULTS_BINARY, "");
  const std::string big_out = j.in_place ? "BIG.TXT" : "BIG.UOB";
  if (clean.result.code != 0 || contains(clean.result.out, kNotice) ||
      !clean.files.count(big_out) || clean.files.at(big_out) == original.at("BIG.TXT")) {
    s.broken = "the clean run did not rewrite the tree:\n" + clean.result.out;
    return s;
  }
  const run_checker checker(j, upper(display(bench.tree_path())), original, clean);
  // The test build is the shipped program when no fault is planned.
  const outcome shipped = bench.run(QUOB_BINARY, "");
  if (!checker.same_as_clean(shipped)) {
    s.broken = "quob and quob_faults differ:\n" + shipped.result.out + "\n" + clean.result.out;
    return s;
  }
  for (unsigned n = first; n < 5000; n += step) {
    const std::string plan = fmt("%s:%u:%s", c.kind, n, c.error);
    const outcome o = bench.run(QUOB_FAULTS_BINARY, plan);
    size_t files = 0;
    std::vector<std::string> wrong = checker.check(o, &files);
    if ((harmless(c) || !o.struck) && !checker.same_as_clean(o))
      wrong.push_back("does not end as a clean run");
    for (const std::string& w : wrong)
      s.findings.push_back(plan + ": " + w + "\n" + o.result.out + o.verbose);
    ++s.figures.runs;
    s.figures.files += static_cast<unsigned>(files);
    s.figures.findings += static_cast<unsigned>(wrong.size());
    if (!o.struck) return s;
    ++s.figures.faults;
  }
  s.broken = "the fault never stops striking";
  return s;
}

TEST_P(InjectedFault, NoFailureLosesAByte) {
  const auto& [j, c] = GetParam();
  // Two workers, each with its own tree, share the runs.
  std::future<sweep_result> second = std::async(std::launch::async, sweep, j, c, 2u, 2u);
  std::vector<sweep_result> parts;
  parts.push_back(sweep(j, c, 1, 2));
  parts.push_back(second.get());
  kind_figures& fig = figures()[c.kind];
  size_t findings = 0;
  for (const sweep_result& part : parts) {
    ASSERT_EQ(part.broken, "");
    fig.runs += part.figures.runs;
    fig.faults += part.figures.faults;
    fig.files += part.figures.files;
    fig.findings += part.figures.findings;
    for (size_t i = 0; i < part.findings.size() && i < 3; ++i) ADD_FAILURE() << part.findings[i];
    findings += part.findings.size();
  }
  EXPECT_EQ(findings, 0u);
}

// Every job with every case; with named temporary files only the kinds
// whose calls the naming changes (reading and listing are the same).
std::vector<std::tuple<job, fault_case>> job_cases() {
  std::vector<std::tuple<job, fault_case>> all;
  for (const job& j : kJobs) {
    for (const fault_case& c : kCases) {
      const std::string kind = c.kind;
      if (*j.base_plan && (kind == "read" || kind == "dirread")) continue;
      all.emplace_back(j, c);
    }
  }
  return all;
}

INSTANTIATE_TEST_SUITE_P(
    Table, InjectedFault, ::testing::ValuesIn(job_cases()),
    [](const auto& info) {
      const fault_case& c = std::get<1>(info.param);
      std::string name = std::string(std::get<0>(info.param).label) + "_" + c.kind + "_" + c.error;
      for (char& ch : name)
        if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
      return name;
    });

// ---- Faults in the undo journal ------------------------------------------------

// The tree's regular files but those under a temporary name (which a
// message names when a fault leaves one).
snapshot without_temp_files(const outcome& o) {
  snapshot files = o.files;
  for (const std::string& t : o.temp_files) files.erase(t);
  return files;
}

// Runs `binary` --undo over the bench's tree and journal, with `plan`.
outcome undo_in(const fault_bench& bench, const std::string& binary, const std::string& plan) {
  run_options options;
  options.cwd = bench.tree_path();
  options.binary = binary;
  options.env = {{"XDG_STATE_HOME", bench.state_path()}, {"QUOB_FAULT", plan}};
  outcome o;
  o.result = run_quob({"--undo"}, options);
  for (auto it = fs::recursive_directory_iterator(bench.tree_path());
       it != fs::recursive_directory_iterator(); ++it) {
    std::string rel = fs::relative(it->path(), bench.tree_path()).string();
    if (is_temp_name(it->path().filename().string())) o.temp_files.push_back(rel);
    if (it->is_regular_file()) o.files[rel] = digest_of_file(it->path().string());
  }
  return o;
}

// A fault in any step of a run, the journal's own steps included (the link
// or copy of an original, the write of a record, the renames), leaves a
// journal that gives back the whole run, or none: then the undo finds
// nothing to do and the tree stays as the run left it.
class JournalFault : public ::testing::TestWithParam<std::tuple<job, fault_case>> {};

TEST_P(JournalFault, ARunIsUndoneWholeOrNotAtAll) {
  const auto& [j, c] = GetParam();
  fault_bench bench(j);
  const outcome clean = bench.run(QUOB_FAULTS_BINARY, "");
  ASSERT_EQ(clean.result.code, 0) << clean.result.out;
  const run_checker checker(j, upper(display(bench.tree_path())), original_digests(), clean);
  unsigned undone = 0, dropped = 0;
  for (unsigned n = 1; n < 500; ++n) {
    const std::string plan = fmt("%s:%u:%s", c.kind, n, c.error);
    const outcome o = bench.run(QUOB_FAULTS_BINARY, plan);
    if (!o.struck) break;
    size_t files = 0;
    for (const std::string& w : checker.check(o, &files)) ADD_FAILURE() << plan << ": " << w;
    const outcome u = undo_in(bench, QUOB_BINARY, "");
    if (u.result.out == "No run to undo in " + display(bench.tree_path()) + "\n") {
      ++dropped;
      EXPECT_EQ(u.files, o.files) << plan;
      // A run that replaced files without its journal says so.
      if (o.files != original_digests()) {
        EXPECT_TRUE(contains(o.result.out,
                             "\nUndo journal not kept: the journal cannot be written\n"))
            << plan << "\n"
            << o.result.out;
      }
    } else {
      ++undone;
      EXPECT_EQ(u.result.code, 0) << plan << "\n" << u.result.out;
      EXPECT_EQ(without_temp_files(u), original_digests()) << plan << "\n" << u.result.out;
    }
  }
  EXPECT_GT(undone, 0u);
  // A record that cannot be written drops the journal.
  if (std::string(c.kind) == "write") {
    EXPECT_GT(dropped, 0u);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Steps, JournalFault,
    ::testing::Values(std::make_tuple(kJobs[0], fault_case{"link", "ENOSPC"}),
                      std::make_tuple(kJobs[2], fault_case{"link", "EPERM"}),
                      std::make_tuple(kJobs[0], fault_case{"write", "ENOSPC"}),
                      std::make_tuple(kJobs[2], fault_case{"rename", "EIO"})),
    [](const auto& info) {
      return std::string(std::get<0>(info.param).label) + "_" + std::get<1>(info.param).kind;
    });

// A fault in an undo's own steps: a file that cannot be given back is left
// as the run left it, named, and its original stays in the journal; a
// record of progress that cannot be written costs nothing.
struct undo_fault_case {
  const char* label;
  const job* j;
  const char* plan;
  const char* left;     // the file left, "" for none
  const char* message;  // how it is named
};

class UndoFault : public ::testing::TestWithParam<undo_fault_case> {};

TEST_P(UndoFault, LeavesWhatItCannotGiveBack) {
  const undo_fault_case& c = GetParam();
  fault_bench bench(*c.j);
  const outcome clean = bench.run(QUOB_BINARY, "");
  ASSERT_EQ(clean.result.code, 0) << clean.result.out;
  const outcome u = undo_in(bench, QUOB_FAULTS_BINARY, c.plan);
  snapshot expected = original_digests();
  const std::string left = c.left;
  if (left.empty()) {
    EXPECT_EQ(u.result.code, 0) << u.result.out;
  } else {
    EXPECT_EQ(u.result.code, 1) << u.result.out;
    const std::string path = report_path(display(bench.tree_path()), left);
    EXPECT_TRUE(contains(u.result.out, std::string(c.message) + ", left as it is:\n\"" + path +
                                           "\"\n"))
        << u.result.out;
    expected[left] = clean.files.at(left);
  }
  EXPECT_EQ(u.files, expected) << u.result.out;
  // Run again, the undo takes the run before: there is none.
  EXPECT_EQ(undo_in(bench, QUOB_BINARY, "").result.out,
            "No run to undo in " + display(bench.tree_path()) + "\n");
}

INSTANTIATE_TEST_SUITE_P(
    Steps, UndoFault,
    ::testing::Values(
        undo_fault_case{"RenameBack", &kJobs[0], "rename:1:EIO", "SUB2/E.TXT",
                        "Cannot give back file"},
        undo_fault_case{"RemoveOutput", &kJobs[2], "unlink:1:EIO", "SUB2/F.UOB",
                        "Cannot remove output file"},
        undo_fault_case{"ProgressRecords", &kJobs[0], "write:*:ENOSPC", "", ""}),
    [](const auto& info) { return std::string(info.param.label); });

// ---- A disk that really fills ----------------------------------------------

// A tmpfs of `size` mounted over `dir` while the object lives.
class tmpfs_mount {
 public:
  tmpfs_mount(std::string dir, const std::string& size) : dir_(std::move(dir)) {
    mounted_ = mount("tmpfs", dir_.c_str(), "tmpfs", 0, ("size=" + size).c_str()) == 0;
    if (!mounted_) error_ = strerror(errno);
  }
  ~tmpfs_mount() {
    if (mounted_) umount2(dir_.c_str(), MNT_DETACH);
  }
  tmpfs_mount(const tmpfs_mount&) = delete;
  tmpfs_mount& operator=(const tmpfs_mount&) = delete;

  bool mounted() const { return mounted_; }
  const std::string& error() const { return error_; }

 private:
  std::string dir_;
  bool mounted_ = false;
  std::string error_;
};

// The shipped quob where BIG.TXT, a megabyte, no longer fits and the other
// files do: on a 2 MB tmpfs that the tree nearly fills, or under a file-size
// limit of 1 MB. BIG.TXT stays as it was and is reported, and every other
// file is rewritten: what did not fit gives its room back.
enum class medium { tmpfs, size_limit };

class DiskFull : public ::testing::TestWithParam<std::tuple<job, medium>> {};

TEST_P(DiskFull, FilesThatDoNotFitStayAsTheyWereAndAreReported) {
  const auto& [j, where] = GetParam();
  fault_bench bench(j);
  const outcome clean = bench.run(QUOB_BINARY, "");
  ASSERT_EQ(clean.result.code, 0) << clean.result.out;
  ASSERT_GT(original_files().at("BIG.TXT").size(), 1u << 20);
  const std::string root = upper(display(bench.tree_path()));
  const run_checker checker(j, root, original_digests(), clean);

  std::unique_ptr<tmpfs_mount> disk;
  run_options options;
  if (where == medium::tmpfs) {
    disk = std::make_unique<tmpfs_mount>(bench.tree_path(), "2m");
    if (!disk->mounted())
      GTEST_SKIP() << "no tmpfs could be mounted here (mounting needs root): " << disk->error();
    bench.forget_tree();
  } else {
    options = size_limited("", 1 << 20);
  }
  const outcome o = bench.run(QUOB_BINARY, "", options);
  size_t files = 0;
  for (const std::string& w : checker.check(o, &files)) ADD_FAILURE() << w << "\n" << o.result.out;
  const std::string messages = o.result.out + o.verbose;
  const std::string big = j.in_place ? "BIG.TXT" : "BIG.UOB";
  EXPECT_TRUE(names(messages, report_path(root, big))) << messages;
  EXPECT_EQ(o.files.at("BIG.TXT"), original_digests().at("BIG.TXT"));
  for (const auto& [rel, d] : clean.files) {
    if (rel == big) continue;
    EXPECT_TRUE(o.files.count(rel) && o.files.at(rel) == d) << rel;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Media, DiskFull,
    ::testing::Combine(::testing::Values(kJobs[0], kJobs[2]),
                       ::testing::Values(medium::tmpfs, medium::size_limit)),
    [](const auto& info) {
      return std::string(std::get<0>(info.param).label) +
             (std::get<1>(info.param) == medium::tmpfs ? "_Tmpfs" : "_FileSizeLimit");
    });

}  // namespace

#else  // _WIN32
#include <gtest/gtest.h>

TEST(FaultInjectionTest, PosixOnly) { GTEST_SKIP() << "quob_faults fails POSIX system calls: POSIX only"; }
#endif  // _WIN32
