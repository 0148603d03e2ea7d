// The Debian package as `cpack -G DEB` makes it: its control fields, its file list with owners
// and modes, and the program unpacked from it into a scratch root, run from there.
#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "tests/install/installed_program.h"
#include "tests/install/run_program.h"

namespace {

using namespace install_test;
namespace fs = std::filesystem;

// Only the end is trimmed; line ends inside the text stay, and the multi-line Description field
// relies on that.
std::string trimmed(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

std::string dpkg_architecture() {
  Outcome o = run_program({"dpkg", "--print-architecture"});
  EXPECT_EQ(o.status, 0) << describe({"dpkg", "--print-architecture"}, o);
  return trimmed(o.out);
}

// Packs the build tree into WORK and gives the path of the one package made.
fs::path make_package(const fs::path &work) {
  // WORK must hold no package beforehand, because every .deb lying directly in it is counted
  // below; subfolders are not entered.
  std::vector<std::string> argv = {
      DIRSCAN_CPACK, "-G",         "DEB", "--config", DIRSCAN_BUILD_DIR "/CPackConfig.cmake",
      "-B",          work.string()};
  Outcome o = run_program(argv);
  EXPECT_EQ(o.status, 0) << describe(argv, o);
  std::vector<fs::path> packages;
  for (const auto &entry : fs::directory_iterator(work))
    if (entry.path().extension() == ".deb") packages.push_back(entry.path());
  EXPECT_EQ(packages.size(), 1u) << describe(argv, o);
  // An empty path stands for "no package made" and is what SetUp tests for.
  return packages.empty() ? fs::path() : packages.front();
}

std::string field(const fs::path &package, const std::string &name) {
  std::vector<std::string> argv = {"dpkg-deb", "-f", package.string(), name};
  Outcome o = run_program(argv);
  EXPECT_EQ(o.status, 0) << describe(argv, o);
  return trimmed(o.out);
}

// Googletest builds a new fixture for each test, so every test packs the tree again into a folder
// of its own.
class Package : public ::testing::Test {
 protected:
  void SetUp() override {
    package_ = make_package(work_.path());
    // A fatal failure in SetUp keeps the test body from running, so the tests can rely on a
    // package path.
    ASSERT_FALSE(package_.empty());
  }
  support::TempDir work_;
  fs::path package_;
};

TEST_F(Package, IsNamedAfterNameVersionAndArchitecture) {
  EXPECT_EQ(package_.filename().string(),
            "dirscan_" DIRSCAN_VERSION "_" + dpkg_architecture() + ".deb");
}

TEST_F(Package, HasItsControlFields) {
  struct Case {
    const char *name, *value;
  };
  // The table keeps only a pointer into this string, so it needs a name that outlives the table;
  // the pointer into a temporary would dangle.
  std::string architecture = dpkg_architecture();
  const Case cases[] = {
      {"Package", "dirscan"},
      {"Version", DIRSCAN_VERSION},
      {"Architecture", architecture.c_str()},
      {"Maintainer", "dirscan developers <dirscan@localhost>"},
      {"Section", "utils"},
      {"Priority", "optional"},
      {"Homepage", ""},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(field(package_, c.name), c.value);
  }

  // A synopsis line, then a long description in lines Debian can show.
  std::istringstream description(field(package_, "Description"));
  std::string line;
  ASSERT_TRUE(std::getline(description, line));
  EXPECT_FALSE(line.empty());
  int more = 0;
  // The lines after the synopsis keep the leading blank that marks a continuation in a control
  // file, and that blank counts towards the width.
  while (std::getline(description, line)) {
    SCOPED_TRACE(line);
    EXPECT_LT(line.size(), 80u);
    EXPECT_EQ(line.rfind(" ", 0), 0u);
    more++;
  }
  EXPECT_GT(more, 0);

  // Computed from the binary by dpkg-shlibdeps: the C library, with the version the build needs.
  std::string depends = field(package_, "Depends");
  // The "(^|, )" part ties the match to the start of an entry: "libc6 (>= 2.34), other" passes,
  // "my-libc6 (>= 2.34)" does not.
  EXPECT_TRUE(std::regex_search(depends, std::regex(R"((^|, )libc6 \(>= [0-9.]+\))"))) << depends;
}

TEST_F(Package, HoldsExactlyItsFilesOwnedByRoot) {
  std::vector<std::string> argv = {"dpkg-deb", "-c", package_.string()};
  Outcome o = run_program(argv);
  ASSERT_EQ(o.status, 0) << describe(argv, o);

  // "-rw-r--r-- root/root  1234 2026-01-01 00:00 ./usr/bin/dirscan"
  static const std::regex row(R"(^(\S+) (\S+)\s+\d+ \S+ \S+ (\S+)$)");
  std::set<std::string> files;
  std::istringstream listing(o.out);
  std::string line;
  while (std::getline(listing, line)) {
    SCOPED_TRACE(line);
    std::smatch m;
    // The groups are mode, owner with group, and path. The pattern allows no further words, so a
    // symbolic link's "path -> target" or a path with a blank fails here.
    ASSERT_TRUE(std::regex_match(line, m, row));
    EXPECT_EQ(m[2], "root/root");
    std::string mode = m[1], path = m[3];
    // Directories have their mode and owner checked but stay out of the set, so the expected list
    // names files only.
    if (mode[0] == 'd') {
      EXPECT_EQ(mode, "drwxr-xr-x");
      continue;
    }
    files.insert(path);
    EXPECT_EQ(mode, path == "./usr/bin/dirscan" ? "-rwxr-xr-x" : "-rw-r--r--");
  }
  std::set<std::string> expected = {"./usr/bin/dirscan", "./usr/share/man/man1/dirscan.1.gz"};
  if (dos_program_installed()) expected.insert("./usr/share/dirscan/DIRSCAN.COM");
  EXPECT_EQ(files, expected);
}

TEST_F(Package, ProgramRunsFromAScratchRoot) {
  support::TempDir root;
  // dpkg -x only unpacks the files: it runs no maintainer scripts and leaves the package database
  // alone, so root rights are not needed.
  std::vector<std::string> argv = {"dpkg", "-x", package_.string(), root.path()};
  Outcome o = run_program(argv);
  ASSERT_EQ(o.status, 0) << describe(argv, o);
  fs::path program = fs::path(root.path()) / "usr/bin/dirscan";
  expect_program_works(program.string());

  // Debian ships programs stripped.
  Outcome kind = run_program({"file", "-b", program.string()});
  // The comma matters: an unstripped binary is reported as ", not stripped", which contains
  // "stripped" but not ", stripped".
  EXPECT_NE(kind.out.find(", stripped"), std::string::npos) << kind.out;
  if (dos_program_installed()) {
    EXPECT_EQ(read_file(fs::path(root.path()) / "usr/share/dirscan/DIRSCAN.COM"),
              read_file(DIRSCAN_COM_FILE));
  }
}

}  // namespace
