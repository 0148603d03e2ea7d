// The machine's own limits as inputs: too little address space, no process left for a thread,
// too few descriptors. Each run must end by itself, with the lines found up to the limit
// written and the limit named; none may end by a signal of its own. Every row runs held to one
// core (the walk reads alone) and across cores (threads read ahead, or fail to start).
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <iterator>
#include <string>
#include <tuple>
#include <vector>

#include "tests/e2e/fixtures.h"
#include "tests/faults/fixture_tree.h"
#include "tests/support/escape.h"
#include "tests/support/files.h"
#include "tests/support/process.h"

namespace faults {
namespace {

// Subdirectories for threads to read ahead, and a file at each level.
void small_tree(const std::string &root) {
  for (const char *path : {"/A/IN.TXT", "/A/DEEP/D.TXT", "/B/IN.TXT", "/C/IN.TXT", "/Z.TXT"})
    make_file(root + path);
}

// A folder whose listing alone needs more memory than the rows give it, behind a folder that
// lists in a little.
void huge_folder_tree(const std::string &root) {
  make_file(root + "/A/IN.TXT");
  make_file(root + "/Z.TXT");
  make_files(root + "/BIG",
             "%06d_a_name_long_enough_that_the_listing_needs_many_megabytes_of_memory_to_"
             "hold_it_all_at_once_in_its_storage.txt",
             50000);
}

// Enough folders that readers start, then a large folder: the walk needs its address space
// while readers are alive, so what the readers take must leave it room.
void readers_then_a_large_folder_tree(const std::string &root) {
  for (int i = 0; i < 300; i++) {
    std::string dir = root + "/D" + std::to_string(i);
    make_file(dir + "/F.TXT");
    make_file(dir + "/S/G.TXT");
  }
  make_files(root + "/ZBIG", "a_name_long_enough_for_some_memory_%06d.txt", 20000);
}

// Thirty levels, deeper than a few descriptors reach.
void deep_tree(const std::string &root) {
  std::string dir = root;
  for (int level = 0; level < 30; level++, dir += "/D") make_file(dir + "/X.TXT");
}

struct Row {
  const char *name;
  void (*build)(const std::string &root);
  int resource;
  unsigned long value;
  int status;
  const char *why;    // what each line on standard error ends in; null: nothing is said there
  bool full_listing;  // the listing is the one without the limit, whole
  size_t min_lines;   // else at least this many of its lines come first
  bool unprivileged;  // root is not held by this limit
};

const Row rows[] = {
    {"address_space_too_small_for_a_thread", small_tree, RLIMIT_AS, 12ul << 20, 0, nullptr, true, 0,
     false},
    {"address_space_for_some_threads", small_tree, RLIMIT_AS, 40ul << 20, 0, nullptr, true, 0,
     false},
    {"address_space_shared_with_readers", readers_then_a_large_folder_tree, RLIMIT_AS, 30ul << 20,
     0, nullptr, true, 0, false},
    {"address_space_short_of_a_huge_folder", huge_folder_tree, RLIMIT_AS, 16ul << 20, 2,
     "dirscan: out of memory", false, 0, false},
    {"no_process_left_for_a_thread", small_tree, RLIMIT_NPROC, 1, 0, nullptr, true, 0, true},
    {"descriptors_short_of_the_depth", deep_tree, RLIMIT_NOFILE, 8, 2, ": too many open files",
     false, 5, false},
    {"descriptors_short_with_room_to_read_ahead", deep_tree, RLIMIT_NOFILE, 32, 2,
     ": too many open files", false, 20, false},
};

size_t allowed_cores() {
  cpu_set_t set;
  return sched_getaffinity(0, sizeof set, &set) == 0 ? size_t(CPU_COUNT(&set)) : 1;
}

support::RunResult run(const std::string &root,
                       const std::vector<std::pair<int, unsigned long>> &limits, bool one_core,
                       bool as_nobody) {
  support::Command request;
  request.argv = {DIRSCAN_BINARY, "*.*"};
  request.env = {"PATH=/usr/bin:/bin", "DIRSCAN_DRIVE_C=" + root};
  request.cwd = root;
  request.timeout_seconds = 60;
  request.limits = limits;
  request.one_core = one_core;
  request.as_nobody = as_nobody;
  return support::run_program(request);
}

bool ends_with(const std::string &text, const std::string &end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

class Limits : public ::testing::TestWithParam<std::tuple<size_t, bool>> {};

TEST_P(Limits, EndByThemselvesWithWhatTheyFound) {
  const Row &row = rows[std::get<0>(GetParam())];
  const bool one_core = std::get<1>(GetParam());
#ifdef __SANITIZE_ADDRESS__
  if (row.resource == RLIMIT_AS)
    GTEST_SKIP() << "the sanitizers reserve terabytes of address space before the program starts";
  if (row.resource == RLIMIT_NOFILE)
    GTEST_SKIP() << "the sanitizers' own checks need a descriptor (they probe memory through a "
                    "pipe) and report faults that are not there when none is left";
#endif
  if (!one_core && allowed_cores() < 2) GTEST_SKIP() << "one core only: nothing is read ahead";
  const bool as_nobody = row.unprivileged && geteuid() == 0;
  if (as_nobody && !support::can_run_as_nobody())
    GTEST_SKIP() << "root without a user nobody, and root is not held by this limit";
  support::TempDir temp;
  ASSERT_FALSE(temp.path().empty());
  const std::string root = temp.path() + "/drive";
  row.build(root);
  if (as_nobody) {
    ASSERT_EQ(chmod(temp.path().c_str(), 0755), 0);
  }

  const support::RunResult unlimited = run(root, {}, one_core, as_nobody);
  ASSERT_EQ(unlimited.failure, "");
  ASSERT_TRUE(unlimited.exited && unlimited.status == 0) << unlimited.err;
  const support::RunResult held = run(root, {{row.resource, row.value}}, one_core, as_nobody);
  ASSERT_EQ(held.failure, "");
  ASSERT_FALSE(held.timed_out);
  ASSERT_TRUE(held.exited) << "ended by signal " << held.signal << "\n" << held.err;
  EXPECT_EQ(held.status, row.status) << held.err;
  if (row.why == nullptr) {
    EXPECT_EQ(held.err, "");
  } else {
    const std::vector<std::string> said = lines_of(held.err);
    EXPECT_FALSE(said.empty());
    for (const std::string &line : said) {
      EXPECT_TRUE(line.rfind("dirscan: ", 0) == 0 && ends_with(line, row.why)) << line;
    }
  }
  if (row.full_listing) {
    EXPECT_EQ(held.out, unlimited.out) << support::escape_lines(held.out);
    return;
  }
  // What was found before the limit is written: whole lines, in the walk's order.
  ASSERT_LT(held.out.size(), unlimited.out.size());
  EXPECT_EQ(unlimited.out.compare(0, held.out.size(), held.out), 0)
      << support::escape_lines(held.out);
  EXPECT_TRUE(held.out.empty() || held.out.back() == '\n');
  EXPECT_GE(lines_of(held.out).size(), row.min_lines);
}

INSTANTIATE_TEST_SUITE_P(Limits, Limits,
                         ::testing::Combine(::testing::Range<size_t>(0, std::size(rows)),
                                            ::testing::Bool()),
                         [](const ::testing::TestParamInfo<std::tuple<size_t, bool>> &info) {
                           return std::string(rows[std::get<0>(info.param)].name) +
                                  (std::get<1>(info.param) ? "_on_one_core" : "_across_cores");
                         });

}  // namespace
}  // namespace faults
