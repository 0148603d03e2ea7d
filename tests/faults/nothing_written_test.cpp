// Proof that the program writes nothing: every case of the end-to-end table is run on its trees,
// as folders and as images of every kind the case names, as root (whom no permission would
// stop), and the whole fixture (names, contents, modes, owners, times; every byte of each image)
// is fingerprinted before and after each run. And an image nobody may write is searched as well
// as one anybody may.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <map>

#include "tests/e2e/cases.h"
#include "tests/e2e/fixtures.h"
#include "tests/faults/fixture_tree.h"
#include "tests/support/files.h"
#include "tests/support/process.h"

namespace faults {
namespace {

using e2e::Case;
using e2e::Kind;

// The trees a case needs, C: first.
std::vector<e2e::DriveMapping> drives_of(const Case &c) {
  std::vector<e2e::DriveMapping> drives = {{'C', c.tree}};
  drives.insert(drives.end(), c.more_drives.begin(), c.more_drives.end());
  return drives;
}

// The cases that share one set of trees share one fixture.
std::string trees_key(const Case &c) {
  std::string key;
  for (const e2e::DriveMapping &d : drives_of(c))
    key += std::string(1, d.letter) + d.tree->name + ";";
  return key;
}

class NothingWritten : public ::testing::TestWithParam<Kind> {};

TEST_P(NothingWritten, EveryCaseLeavesItsFixtureAsItWas) {
  const Kind kind = GetParam();
  std::map<std::string, std::vector<const Case *>> groups;
  for (const Case &c : e2e::cases())
    if ((c.kinds & kind) != 0) groups[trees_key(c)].push_back(&c);
  ASSERT_FALSE(groups.empty());

  for (const auto &[key, group] : groups) {
    SCOPED_TRACE("trees " + key);
    support::TempDir temp;
    ASSERT_FALSE(temp.path().empty());
    std::string outside = temp.path() + "/outside";
    make_dir(outside);
    std::map<char, std::string> where;
    for (const e2e::DriveMapping &d : drives_of(*group.front())) {
      std::string path = temp.path() + "/drive_" + char(tolower(d.letter));
      std::string why = kind == e2e::kFolder ? e2e::build_folder(*d.tree, path)
                                             : e2e::build_image(*d.tree, path += ".img", kind);
      ASSERT_EQ(why, "") << "building " << d.tree->name;
      where[d.letter] = path;
    }

    std::vector<std::string> before = fingerprint(temp.path());
    for (const Case *c : group) {
      SCOPED_TRACE(c->name);
      support::Command request;
      request.argv = {DIRSCAN_BINARY};
      request.argv.insert(request.argv.end(), c->args.begin(), c->args.end());
      request.env = {"PATH=/usr/bin:/bin"};
      for (const auto &[letter, path] : where)
        request.env.push_back(std::string("DIRSCAN_DRIVE_") + letter + "=" + path);
      request.cwd = outside;
      if (kind == e2e::kFolder) {
        request.cwd = where['C'];
        if (c->start_dir != nullptr && *c->start_dir != 0) {
          std::string dir = c->start_dir;
          std::replace(dir.begin(), dir.end(), '\\', '/');
          request.cwd += "/" + dir;
        }
      }
      support::RunResult r = support::run_program(request);
      ASSERT_EQ(r.failure, "");
      EXPECT_TRUE(r.exited && !r.timed_out) << "signal " << r.signal;
      EXPECT_EQ(first_difference(before, fingerprint(temp.path())), "") << "the run wrote";
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Kinds, NothingWritten, ::testing::ValuesIn(e2e::kEveryKind),
                         [](const ::testing::TestParamInfo<Kind> &info) {
                           return std::string(e2e::kind_name(info.param));
                         });

// An image that its user may only read is searched exactly like one that could be written.
TEST(ReadOnlyImage, SearchedAsWellAsAWritableOne) {
  if (!support::can_run_as_nobody())
    GTEST_SKIP() << "needs root and a user nobody: root may write anything";
  const e2e::Tree tree = {
      .name = "readonly_image",
      .nodes = {{.path = "SUB", .type = e2e::NodeType::kDirectory},
                {.path = "SUB/IN.TXT"},
                {.path = "A.TXT"}},
  };
  const std::vector<std::vector<std::string>> runs = {{"*.*"}, {"\\SUB\\*.TXT"}, {"NONE.TXT"}};
  for (Kind kind : {e2e::kImage, e2e::kImage16, e2e::kImage32}) {
    SCOPED_TRACE(e2e::kind_name(kind));
    support::TempDir temp;
    std::string image = temp.path() + "/disk.img";
    ASSERT_EQ(e2e::build_image(tree, image, kind), "");
    ASSERT_EQ(chmod(image.c_str(), 0444), 0);
    std::vector<std::string> before = fingerprint(image);
    for (const auto &args : runs) {
      SCOPED_TRACE(args[0]);
      support::Command request;
      request.argv = {DIRSCAN_BINARY};
      request.argv.insert(request.argv.end(), args.begin(), args.end());
      request.env = {"PATH=/usr/bin:/bin", "DIRSCAN_DRIVE_C=" + image};
      request.cwd = temp.path();
      support::RunResult as_root = support::run_program(request);
      request.as_nobody = true;
      support::RunResult as_nobody = support::run_program(request);
      ASSERT_TRUE(as_root.exited && as_nobody.exited);
      EXPECT_EQ(as_nobody.out, as_root.out);
      EXPECT_EQ(as_nobody.err, as_root.err);
      EXPECT_EQ(as_nobody.status, as_root.status);
      EXPECT_NE(as_root.status, 2) << as_root.err;
    }
    EXPECT_EQ(first_difference(before, fingerprint(image)), "") << "the image was written";
  }
}

}  // namespace
}  // namespace faults
