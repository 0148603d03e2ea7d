// `cmake --install` into a fresh prefix: exactly the expected files, with the right modes, and
// the installed program works from there on its own.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <set>
#include <string>

#include "tests/install/installed_program.h"
#include "tests/install/run_program.h"

namespace {

using namespace install_test;
namespace fs = std::filesystem;

std::set<std::string> regular_files_under(const fs::path &root) {
  std::set<std::string> files;
  for (const auto &entry : fs::recursive_directory_iterator(root))
    if (entry.is_regular_file() || entry.is_symlink())
      files.insert(fs::relative(entry.path(), root).string());
  return files;
}

// Installs the build tree into PREFIX the way a user does.
void install_into(const fs::path &prefix) {
  std::vector<std::string> argv = {DIRSCAN_CMAKE, "--install", DIRSCAN_BUILD_DIR, "--prefix",
                                   prefix.string()};
  Outcome o = run_program(argv);
  ASSERT_EQ(o.status, 0) << describe(argv, o);
}

mode_t mode_of(const fs::path &file) {
  struct stat st {};
  if (stat(file.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

TEST(Install, PutsProgramManPageAndDosProgramInPlace) {
  support::TempDir prefix;
  ASSERT_NO_FATAL_FAILURE(install_into(prefix.path()));

  std::set<std::string> expected = {"bin/dirscan", "share/man/man1/dirscan.1.gz"};
  if (dos_program_installed()) expected.insert("share/dirscan/DIRSCAN.COM");
  EXPECT_EQ(regular_files_under(prefix.path()), expected);

  EXPECT_EQ(mode_of(fs::path(prefix.path()) / "bin/dirscan"), 0755u);
  EXPECT_EQ(mode_of(fs::path(prefix.path()) / "share/man/man1/dirscan.1.gz"), 0644u);
  if (dos_program_installed()) {
    fs::path com = fs::path(prefix.path()) / "share/dirscan/DIRSCAN.COM";
    EXPECT_EQ(mode_of(com), 0644u);
    EXPECT_EQ(read_file(com), read_file(DIRSCAN_COM_FILE)) << "not the DIRSCAN.COM just built";
  }

  // The installed page is the page of this tree, and man can read it where it lies.
  std::vector<std::string> man = {"man", "-l",
                                  (fs::path(prefix.path()) / "share/man/man1/dirscan.1.gz")};
  Outcome page = run_program(man, {"LC_ALL=C", "MANWIDTH=80"});
  EXPECT_EQ(page.status, 0) << describe(man, page);
  EXPECT_EQ(page.out.rfind("DIRSCAN(1)", 0), 0u) << describe(man, page);
  std::vector<std::string> source = {"man", "-l", DIRSCAN_BUILD_DIR "/man/dirscan.1"};
  EXPECT_EQ(page.out, run_program(source, {"LC_ALL=C", "MANWIDTH=80"}).out);
}

TEST(Install, InstalledProgramRuns) {
  support::TempDir prefix;
  ASSERT_NO_FATAL_FAILURE(install_into(prefix.path()));
  expect_program_works((fs::path(prefix.path()) / "bin/dirscan").string());
}

}  // namespace
