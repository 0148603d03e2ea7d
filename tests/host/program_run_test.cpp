// dirscan run as a user runs it, for what only the whole process shows: the command line, the
// drive table from the environment, the console's bytes and its write errors, exit statuses.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "platform/host/terminal/help.h"
#include "tests/host/host_fixture.h"

namespace {

using host_test::run_dirscan;
using host_test::Tree;

std::string drive(char letter, const std::string &path) {
  return std::string("DIRSCAN_DRIVE_") + letter + "=" + path;
}

struct Case {
  const char *what;
  std::vector<std::string> arguments;
  std::string out;
  int status;
  std::string err;
};

TEST(ProgramRun, CommandLineAndListing) {
  Tree tree{"TOOLS/EDIT.COM",   "TOOLS/OLD/EDIT.COM", "README.TXT",   "caf\xC3\xA9.txt",
            "my dir/sub/c.com", "LINK -> /",          ".hidden/x.com"};
  const std::string c = drive('C', tree.root());
  const Case cases[] = {
      {"no parameter: the usage text, on standard output",
       {},
       "Syntax: DIRSCAN filename\r\n",
       2,
       ""},
      {"one file in two places",
       {"edit.com"},
       "C:\\TOOLS\\EDIT.COM\r\nC:\\TOOLS\\OLD\\EDIT.COM\r\n",
       0,
       ""},
      {"code page 437 back into UTF-8 on the way out",
       {"C*.TXT"},
       "C:\\CAF\xC3\xA9.TXT\r\n",
       0,
       ""},
      {"an argument in UTF-8 finds the name", {"caf\xC3\xA9.*"}, "C:\\CAF\xC3\xA9.TXT\r\n", 0, ""},
      {"a hidden folder is listed but not entered; a link is never followed",
       {"*.COM"},
       "C:\\MYDIR~1\\SUB\\C.COM\r\nC:\\TOOLS\\EDIT.COM\r\nC:\\TOOLS\\OLD\\EDIT.COM\r\n",
       0,
       ""},
      {"the link is listed", {"LINK"}, "C:\\LINK\r\n", 0, ""},
      {"nothing found", {"*.XYZ"}, "", 1, ""},
      {"a drive that is not mapped",
       {"Q:*.*"},
       "",
       2,
       "dirscan: Q:: invalid drive specification\n"},
      {"a path that is not there",
       {"\\NOSUCH\\*.*"},
       "",
       2,
       "dirscan: C:\\NOSUCH\\: path not found\n"},
      {"code page 437 back into UTF-8 in messages too",
       {"\\NO\xC3\xA9\\*.*"},
       "",
       2,
       "dirscan: C:\\NO\xC3\xA9\\: path not found\n"},
      {"an option after the file specification goes to the program", {"X", "--help"}, "", 1, ""},
      {"after -- an argument that begins with - is the file specification",
       {"--", "-*.*"},
       "",
       1,
       ""},
      {"an unknown option",
       {"--hlep"},
       "",
       2,
       "dirscan: unknown option '--hlep'\nTry 'dirscan --help' for more information.\n"},
      {"an unknown short option in front of a specification",
       {"-x", "*.*"},
       "",
       2,
       "dirscan: unknown option '-x'\nTry 'dirscan --help' for more information.\n"},
      {"a value given to a flag",
       {"--version=2"},
       "",
       2,
       "dirscan: option '--version' takes no value\nTry 'dirscan --help' for more "
       "information.\n"},
      {"a command line too long",
       {std::string(127, 'A')},
       "",
       2,
       "dirscan: command line too long\n"},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.what);
    host_test::Run run = run_dirscan(k.arguments, {c}, "/");
    EXPECT_EQ(run.out, k.out);
    EXPECT_EQ(run.status, k.status);
    EXPECT_EQ(run.err, k.err);
  }
}

TEST(ProgramRun, HelpAndVersion) {
  const struct {
    std::vector<std::string> arguments;
    const char *out;
  } cases[] = {
      {{"--help"}, host::help_text()},    {{"-h"}, host::help_text()},
      {{"-h", "*.*"}, host::help_text()}, {{"--version"}, host::version_text()},
      {{"-V"}, host::version_text()},     {{"-V", "--", "*.*"}, host::version_text()},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.arguments.front());
    host_test::Run run = run_dirscan(c.arguments, {}, "/");
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, c.out);
    EXPECT_EQ(run.err, "");
  }
}

// The start drive and directory come from the host's current folder; a relative path starts
// there, and every line names where the entry really is.
TEST(ProgramRun, StartsInTheCurrentFolder) {
  Tree tree{"top/SUB/DEEP/X.TXT", "top/SUB/Y.TXT", "top/Z.TXT", "elsewhere/"};
  host_test::Run relative =
      run_dirscan({"DEEP\\*.TXT"}, {drive('C', tree.at("top"))}, tree.at("top/SUB"));
  EXPECT_EQ(relative.out, "C:\\SUB\\DEEP\\X.TXT\r\n");
  host_test::Run whole =
      run_dirscan({"*.TXT"}, {drive('C', tree.at("elsewhere")), drive('D', tree.at("top"))},
                  tree.at("top/SUB"));
  EXPECT_EQ(whole.out, "D:\\Z.TXT\r\nD:\\SUB\\Y.TXT\r\nD:\\SUB\\DEEP\\X.TXT\r\n");
  // Without DIRSCAN_DRIVE_C, C: is the folder the program starts in.
  host_test::Run plain = run_dirscan({"*.TXT"}, {}, tree.at("top/SUB"));
  EXPECT_EQ(plain.out, "C:\\Y.TXT\r\nC:\\DEEP\\X.TXT\r\n");
}

struct DriveCase {
  const char *what;
  std::string value;  // of DIRSCAN_DRIVE_D
  std::string out;
  int status;
  std::string err_prefix;  // standard error begins with this ("" for nothing at all)
};

// A drive whose volume cannot be opened is refused when it is first used, naming the drive.
TEST(ProgramRun, DriveTable) {
  Tree tree{"folder/F.TXT", "junk.img"};
  std::string image = tree.at("floppy.img");
  ASSERT_EQ(system(("mkfs.fat -C " + image + " 1440 >/dev/null && echo hi > " + tree.at("IN.TXT") +
                    " && mcopy -i " + image + " " + tree.at("IN.TXT") + " ::IN.TXT")
                       .c_str()),
            0);
  // A file whose whole name ends in @1 is that file, not partition 1 of another.
  ASSERT_EQ(system(("cp " + image + " " + tree.at("copy.img@1")).c_str()), 0);
  const DriveCase cases[] = {
      {"a folder", tree.at("folder"), "D:\\F.TXT\r\n", 0, ""},
      {"a missing folder", tree.at("nothing"), "", 2,
       "dirscan: D:: " + tree.at("nothing") + ": No such file or directory\n"},
      {"an empty value", "", "", 2, "dirscan: D:: "},
      {"an image", image, "D:\\IN.TXT\r\n", 0, ""},
      {"a whole name ending in @1", tree.at("copy.img@1"), "D:\\IN.TXT\r\n", 0, ""},
      {"partition 0 is the bare file system", image + "@0", "D:\\IN.TXT\r\n", 0, ""},
      {"a partition a floppy does not have", image + "@3", "", 2, "dirscan: D:: "},
      {"a file that is no image", tree.at("junk.img"), "", 2, "dirscan: D:: "},
      {"neither the whole name nor the rest", tree.at("none.img@2"), "", 2,
       "dirscan: D:: " + tree.at("none.img@2") + ": No such file or directory\n"},
  };
  for (const DriveCase &k : cases) {
    SCOPED_TRACE(k.what);
    host_test::Run run = run_dirscan({"D:*.TXT"}, {drive('D', k.value)}, "/");
    EXPECT_EQ(run.out, k.out);
    EXPECT_EQ(run.status, k.status);
    EXPECT_EQ(run.err.substr(0, k.err_prefix.size()), k.err_prefix);
    if (k.err_prefix.empty()) EXPECT_EQ(run.err, "");
    if (!k.err_prefix.empty()) EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1);
  }
  // Only capital letters name drives.
  host_test::Run lower = run_dirscan({"D:*.TXT"}, {"DIRSCAN_DRIVE_d=" + tree.at("folder")}, "/");
  EXPECT_EQ(lower.out, "");
  EXPECT_EQ(lower.err, "dirscan: D:: invalid drive specification\n");
  EXPECT_EQ(lower.status, 2);
  // A broken drive that is never used costs nothing.
  host_test::Run unused =
      run_dirscan({"*.TXT"}, {drive('C', tree.at("folder")), drive('E', tree.at("nothing"))}, "/");
  EXPECT_EQ(unused.out, "C:\\F.TXT\r\n");
  EXPECT_EQ(unused.status, 0);
}

// More lines than a pipe holds, so that the program is still writing when its reader leaves.
std::vector<std::string> many_files(int count) {
  std::vector<std::string> entries;
  for (int i = 0; i < count; i++)
    entries.push_back("D" + std::to_string(i / 1000) + "/F" + std::to_string(i) + ".TXT");
  return entries;
}

// The reader going away ends the run at once, quietly, by SIGPIPE; a full disk is said once.
TEST(ProgramRun, WriteErrors) {
  Tree tree(many_files(6000));
  const std::string c = drive('C', tree.root());
  int pipe_ends[2];
  ASSERT_EQ(pipe(pipe_ends), 0);
  int err_pipe[2];
  ASSERT_EQ(pipe(err_pipe), 0);
  pid_t child = fork();
  if (child == 0) {
    close(pipe_ends[0]);
    close(err_pipe[0]);
    dup2(pipe_ends[1], 1);
    dup2(err_pipe[1], 2);
    int none = open("/dev/null", O_RDONLY);
    dup2(none, 0);
    char *argv[] = {const_cast<char *>(DIRSCAN_BINARY), const_cast<char *>("*.*"), nullptr};
    char *envp[] = {const_cast<char *>(c.c_str()), nullptr};
    execve(DIRSCAN_BINARY, argv, envp);
    _exit(127);
  }
  close(pipe_ends[1]);
  close(err_pipe[1]);
  char first[100];
  ASSERT_GT(read(pipe_ends[0], first, sizeof first), 0);
  close(pipe_ends[0]);
  std::string err;
  char buffer[4096];
  for (ssize_t n; (n = read(err_pipe[0], buffer, sizeof buffer)) > 0;) err.append(buffer, n);
  close(err_pipe[0]);
  int status;
  waitpid(child, &status, 0);
  // Ended by SIGPIPE, quietly, as the tools beside it end.
  ASSERT_TRUE(WIFSIGNALED(status)) << "exit status " << WEXITSTATUS(status);
  EXPECT_EQ(WTERMSIG(status), SIGPIPE);
  EXPECT_EQ(err, "");

  if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full here";
  std::string command = std::string(DIRSCAN_BINARY) + " '*.*' >/dev/full 2>" + tree.at("err.txt");
  std::string environment = c;
  int full = system(("env -i " + environment + " " + command).c_str());
  EXPECT_EQ(WEXITSTATUS(full), 2);
  FILE *f = fopen(tree.at("err.txt").c_str(), "r");
  ASSERT_NE(f, nullptr);
  char line[200] = {};
  size_t got = fread(line, 1, sizeof line - 1, f);
  fclose(f);
  EXPECT_EQ(std::string(line, got), "dirscan: standard output: No space left on device\n");
}

// A folder the user may not read is named once and skipped; the rest of the tree is searched.
TEST(ProgramRun, UnreadableFolderIsSkipped) {
  Tree tree{"A/LOCKED/SECRET.TXT", "A/OPEN.TXT", "B/LAST.TXT"};
  chmod(tree.root().c_str(), 0755);
  chmod(tree.at("A/LOCKED").c_str(), 0);
  if (geteuid() == 0 && system("setpriv --help >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "root without setpriv cannot run as an unprivileged user";
  std::vector<std::string> arguments{"*.TXT"};
  host_test::Run run;
  Tree outputs{};
  chmod(outputs.root().c_str(), 0777);
  if (geteuid() == 0) {
    std::string command = "env -i " + drive('C', tree.root()) +
                          " setpriv --reuid=65534 --regid=65534 --clear-groups " DIRSCAN_BINARY
                          " '*.TXT' >" +
                          outputs.at("out.txt") + " 2>" + outputs.at("err.txt");
    int status = system(command.c_str());
    run.status = WEXITSTATUS(status);
    auto slurp = [](const std::string &path) {
      std::string s;
      FILE *f = fopen(path.c_str(), "r");
      char b[4096];
      for (size_t n; f && (n = fread(b, 1, sizeof b, f)) > 0;) s.append(b, n);
      if (f) fclose(f);
      return s;
    };
    run.out = slurp(outputs.at("out.txt"));
    run.err = slurp(outputs.at("err.txt"));
  } else {
    run = run_dirscan(arguments, {drive('C', tree.root())}, "/");
  }
  EXPECT_EQ(run.out, "C:\\A\\OPEN.TXT\r\nC:\\B\\LAST.TXT\r\n");
  EXPECT_EQ(run.err, "dirscan: C:\\A\\LOCKED: access denied\n");
  EXPECT_EQ(run.status, 2);
}

}  // namespace
