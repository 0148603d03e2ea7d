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
#include "tests/support/fat_image.h"

namespace {

using host_test::run_dirscan;
using host_test::Tree;

// Starts the real dirscan binary as a child process and compares its standard output, standard
// error and exit status, byte for byte, with what each case expects. Most tests build a temporary
// folder tree, turn its path into a DIRSCAN_DRIVE_ variable with the helper below, and hand
// arguments, environment and starting folder to run_dirscan. The tree has to exist first, because
// the variables and many expected messages contain its host paths. The write error test starts the
// child itself, since it must control when the pipes close. Across the cases, status 0 goes with
// something found or shown, 1 with nothing found, and 2 with a usage text or an error.
std::string drive(char letter, const std::string &path) {
  return std::string("DIRSCAN_DRIVE_") + letter + "=" + path;
}

// One command line and everything it must produce. Lines in out end in CR LF, as the program
// writes its listing, while lines in err end in a bare LF, so the two must not be written alike
// when a case is added.
struct Case {
  const char *what;
  std::vector<std::string> arguments;
  std::string out;
  int status;
  std::string err;
};

// Every case runs on the same tree with only C: mapped, so a difference in result comes from the
// arguments alone.
TEST(ProgramRun, CommandLineAndListing) {
  // LINK points at the host's root, so a walk that followed it would leave the tree and list
  // foreign files. The folder with a space in its name appears in the listing as MYDIR~1, and
  // x.com lies in a hidden folder so that *.COM must miss it.
  Tree tree{"TOOLS/EDIT.COM",   "TOOLS/OLD/EDIT.COM", "README.TXT",   "caf\xC3\xA9.txt",
            "my dir/sub/c.com", "LINK -> /",          ".hidden/x.com"};
  const std::string c = drive('C', tree.root());
  // Where out and err are both empty, the status carries the proof. "X --help" ends with 1, a
  // search that found nothing, so --help was not obeyed; "-- -*.*" also ends with 1, where "-x"
  // without the -- is refused with 2. For the two output forms given together, the empty out shows
  // that the refusal comes before any listing.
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
       "dirscan: Q: invalid drive specification: set DIRSCAN_DRIVE_Q to a folder or a disk "
       "image, or give --drive Q=VALUE\n"},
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
      {"two output forms at once, neither written",
       {"--json", "--host-paths", "*.*"},
       "",
       2,
       "dirscan: option '--host-paths': not together with '--json': each JSON object holds the "
       "host path (host_path, or image and image_path)\nTry 'dirscan --help' for more "
       "information.\n"},
      {"a command line too long",
       {std::string(127, 'A')},
       "",
       2,
       "dirscan: command line too long\n"},
  };
  for (const Case &k : cases) {
    // Names the case in a failure message. The checks below are EXPECT, so one failing case does
    // not hide the ones after it.
    SCOPED_TRACE(k.what);
    host_test::Run run = run_dirscan(k.arguments, {c}, "/");
    EXPECT_EQ(run.out, k.out);
    EXPECT_EQ(run.status, k.status);
    EXPECT_EQ(run.err, k.err);
  }
}

// Asking for help or the version succeeds with status 0, unlike the usage text for an empty
// command line, which gives 2. No drive is mapped, and a file specification after the option
// starts no search.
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
    // Only the first argument is shown on failure, so the two -h cases, and the two -V cases, look
    // the same in the trace.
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
  // The folder "elsewhere" is empty, so it can serve as a valid drive that is not the one the
  // program starts on.
  Tree tree{"top/SUB/DEEP/X.TXT", "top/SUB/Y.TXT", "top/Z.TXT", "elsewhere/"};
  // C: is "top" and the program starts in top/SUB, so the current directory is C:\SUB and
  // DEEP\*.TXT means C:\SUB\DEEP\*.TXT.
  host_test::Run relative =
      run_dirscan({"DEEP\\*.TXT"}, {drive('C', tree.at("top"))}, tree.at("top/SUB"));
  EXPECT_EQ(relative.out, "C:\\SUB\\DEEP\\X.TXT\r\n");
  // The starting folder lies under D:'s folder and not under C:'s, so D: becomes the current drive
  // although C: is mapped too. A name without a path is searched from the root of the drive, which
  // is why Z.TXT, above the starting folder, is listed first.
  host_test::Run whole =
      run_dirscan({"*.TXT"}, {drive('C', tree.at("elsewhere")), drive('D', tree.at("top"))},
                  tree.at("top/SUB"));
  EXPECT_EQ(whole.out, "D:\\Z.TXT\r\nD:\\SUB\\Y.TXT\r\nD:\\SUB\\DEEP\\X.TXT\r\n");
  // Without DIRSCAN_DRIVE_C, C: is the folder the program starts in.
  host_test::Run plain = run_dirscan({"*.TXT"}, {}, tree.at("top/SUB"));
  EXPECT_EQ(plain.out, "C:\\Y.TXT\r\nC:\\DEEP\\X.TXT\r\n");
}

// Here the environment varies and the command line stays fixed, the reverse of Case.
struct DriveCase {
  const char *what;
  std::vector<std::string> environment;
  std::string out;
  int status;
  std::string err;
};

// A drive whose volume cannot be opened is refused when it is first used, naming the drive and
// what its variable gave; a variable name that names no drive is said and left.
TEST(ProgramRun, DriveTable) {
  Tree tree{"folder/F.TXT", "other/O.TXT", "junk.img"};
  std::string image = tree.at("floppy.img");
  support::FatImage floppy(image);
  floppy.format(support::kFat12);
  // The file must be in the image before the image is copied below, because the copy is expected
  // to list IN.TXT as well.
  floppy.put("IN.TXT", "hi\n");
  // A file whose whole name ends in @1 is that file, not partition 1 of another.
  support::make_file(tree.at("copy.img@1"), support::read_file(image));
  const std::string folder = tree.at("folder");
  // A refused value is repeated in the message just as it was given, with its @ part. Variables
  // that are merely ignored leave a line on standard error, but the search still runs and the
  // status stays 0.
  const DriveCase cases[] = {
      {"a folder", {drive('D', folder)}, "D:\\F.TXT\r\n", 0, ""},
      {"a missing folder",
       {drive('D', tree.at("nothing"))},
       "",
       2,
       "dirscan: D: " + tree.at("nothing") + ": no such file or directory\n"},
      {"an empty value",
       {drive('D', "")},
       "",
       2,
       "dirscan: D: DIRSCAN_DRIVE_D is empty: set it to a folder or a disk image\n"},
      {"an image", {drive('D', image)}, "D:\\IN.TXT\r\n", 0, ""},
      {"a whole name ending in @1", {drive('D', tree.at("copy.img@1"))}, "D:\\IN.TXT\r\n", 0, ""},
      {"@0 is no partition",
       {drive('D', image + "@0")},
       "",
       2,
       "dirscan: D: " + image +
           "@0: partitions are numbered from 1 (@1 is the first; without @N the first FAT "
           "partition is used)\n"},
      {"a partition that is no number",
       {drive('D', image + "@x")},
       "",
       2,
       "dirscan: D: " + image +
           "@x: not a partition number (@1 is the first; without @N the first FAT "
           "partition is used)\n"},
      {"a partition number with a sign",
       {drive('D', image + "@-1")},
       "",
       2,
       "dirscan: D: " + image +
           "@-1: not a partition number (@1 is the first; without @N the first FAT "
           "partition is used)\n"},
      {"a partition asked of a floppy",
       {drive('D', image + "@3")},
       "",
       2,
       "dirscan: D: " + image +
           "@3: no partition table: one bare file system, to be named "
           "without @N\n"},
      {"a file that is no image",
       {drive('D', tree.at("junk.img"))},
       "",
       2,
       "dirscan: D: " + tree.at("junk.img") + ": not a FAT file system\n"},
      {"neither the whole name nor the rest",
       {drive('D', tree.at("none.img@2"))},
       "",
       2,
       "dirscan: D: " + tree.at("none.img@2") + ": no such file or directory\n"},
      {"a small letter names the same drive",
       {"DIRSCAN_DRIVE_d=" + folder},
       "D:\\F.TXT\r\n",
       0,
       ""},
      {"beside the capital, a small letter is ignored, and said so",
       {"DIRSCAN_DRIVE_d=" + tree.at("other"), drive('D', folder)},
       "D:\\F.TXT\r\n",
       0,
       "dirscan: DIRSCAN_DRIVE_d: ignored: DIRSCAN_DRIVE_D names drive D:\n"},
      {"a name that is no drive letter is said and ignored",
       {drive('D', folder), "DIRSCAN_DRIVE_DD=" + folder, "DIRSCAN_DRIVE_4=" + folder},
       "D:\\F.TXT\r\n",
       0,
       "dirscan: DIRSCAN_DRIVE_DD: ignored: a drive variable ends in one letter, A to Z\n"
       "dirscan: DIRSCAN_DRIVE_4: ignored: a drive variable ends in one letter, A to Z\n"},
      {"a drive no variable names: the variable to set",
       {drive('E', folder)},
       "",
       2,
       "dirscan: D: invalid drive specification: set DIRSCAN_DRIVE_D to a folder or a disk "
       "image, or give --drive D=VALUE\n"},
      {"a broken drive that is never used costs nothing",
       {drive('D', folder), drive('E', tree.at("nothing"))},
       "D:\\F.TXT\r\n",
       0,
       ""},
  };
  for (const DriveCase &k : cases) {
    SCOPED_TRACE(k.what);
    // The specification names D: outright, so the starting folder does not decide which drive is
    // searched.
    host_test::Run run = run_dirscan({"D:*.TXT"}, k.environment, "/");
    EXPECT_EQ(run.out, k.out);
    EXPECT_EQ(run.status, k.status);
    EXPECT_EQ(run.err, k.err);
  }
}

// More lines than a pipe holds (grown, as the console grows it, to 256 KiB) and a buffer more,
// so that the program is still writing when its reader leaves: lines of some 50 bytes.
std::vector<std::string> many_files(int count) {
  std::vector<std::string> entries;
  for (int i = 0; i < count; i++)
    entries.push_back("D" + std::to_string(i / 1000) + "/FOLDER/FOLDER/FOLDER/FOLDER/F" +
                      std::to_string(i) + ".TXT");
  return entries;
}

// The reader going away ends the run at once, quietly, by SIGPIPE; a full disk is said once.
TEST(ProgramRun, WriteErrors) {
  Tree tree(many_files(14000));
  const std::string c = drive('C', tree.root());
  support::Command command;
  command.argv = {DIRSCAN_BINARY, "*.*"};
  command.env = {c};
  {
    support::Pipe out, err;
    std::string why;
    pid_t child = support::start(command, support::kNull, out.write, err.write, why);
    ASSERT_GT(child, 0) << why;
    // The child has its own copies of the write ends. If this process kept the one for standard
    // error open, reading to the end below would not see the end when the child exits.
    out.close_write();
    err.close_write();
    // Waiting for the first output makes sure the program is already writing when its reader
    // leaves.
    ASSERT_NE(support::read_some(out.read, 20), "");
    // With the last read end closed, the child's next write to the pipe raises SIGPIPE.
    out.close_read();
    std::string message = support::read_to_end(err.read, 20);
    support::Ending end = support::wait_for(child, 20);
    // Ended by SIGPIPE, quietly, as the tools beside it end.
    ASSERT_FALSE(end.exited || end.timed_out) << end.describe();
    EXPECT_EQ(end.signal, SIGPIPE);
    EXPECT_EQ(message, "");
  }

  // Writing to /dev/full fails with "no space left on device". Where it is missing the test is
  // reported as skipped, although the half above has already run.
  if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full here";
  int full = open("/dev/full", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(full, 0);
  support::Pipe err;
  std::string why;
  pid_t child = support::start(command, support::kNull, full, err.write, why);
  close(full);
  ASSERT_GT(child, 0) << why;
  err.close_write();
  std::string message = support::read_to_end(err.read, 20);
  support::Ending end = support::wait_for(child, 20);
  ASSERT_TRUE(end.exited) << end.describe();
  // Unlike the closed pipe, a full disk lets the program end by itself, with a status and a
  // message.
  EXPECT_EQ(end.status, 2);
  EXPECT_EQ(message, "dirscan: standard output: no space left on device\n");
}

// A folder the user may not read is named once and skipped; the rest of the tree is searched.
TEST(ProgramRun, UnreadableFolderIsSkipped) {
  // B/LAST.TXT comes after the locked folder in the walk, so its line shows that the search went
  // on.
  Tree tree{"A/LOCKED/SECRET.TXT", "A/OPEN.TXT", "B/LAST.TXT"};
  // User nobody must be able to pass through the tree's root; otherwise the whole drive would be
  // refused and not just the locked folder.
  chmod(tree.root().c_str(), 0755);
  chmod(tree.at("A/LOCKED").c_str(), 0);
  // Root reads every folder: it runs the program as user nobody.
  const bool as_nobody = geteuid() == 0;
  if (as_nobody && !support::can_run_as_nobody())
    GTEST_SKIP() << "root without a user nobody cannot run as an unprivileged user";
  host_test::Run run = run_dirscan({"*.TXT"}, {drive('C', tree.root())}, "/", as_nobody);
  EXPECT_EQ(run.out, "C:\\A\\OPEN.TXT\r\nC:\\B\\LAST.TXT\r\n");
  EXPECT_EQ(run.err, "dirscan: C:\\A\\LOCKED: access denied\n");
  // The skipped folder makes the status 2 even though files were found and listed.
  EXPECT_EQ(run.status, 2);
}

// A folder drive the user may not open names the folder once, given by a variable or by
// --drive.
TEST(ProgramRun, UnopenableFolderDriveNamedOnce) {
  Tree tree{"LOCKED/IN.TXT"};
  chmod(tree.root().c_str(), 0755);
  // This message names the folder by its host path, where one met during a search is named by its
  // DOS path.
  const std::string locked = tree.at("LOCKED");
  chmod(locked.c_str(), 0);
  const bool as_nobody = geteuid() == 0;
  if (as_nobody && !support::can_run_as_nobody())
    GTEST_SKIP() << "root without a user nobody cannot run as an unprivileged user";
  host_test::Run by_variable = run_dirscan({"Q:*.*"}, {drive('Q', locked)}, "/", as_nobody);
  // Comparing the whole of standard error also proves that the folder is named only once.
  EXPECT_EQ(by_variable.err, "dirscan: Q: " + locked + ": permission denied\n");
  EXPECT_EQ(by_variable.status, 2);
  // The same folder given as an option, with no variable set: the message now begins with the
  // option at fault and repeats its value, Q= and the path.
  host_test::Run by_option = run_dirscan({"--drive", "Q=" + locked, "Q:*.*"}, {}, "/", as_nobody);
  EXPECT_EQ(by_option.err, "dirscan: option '--drive': Q=" + locked + ": permission denied\n");
  EXPECT_EQ(by_option.status, 2);
}

}  // namespace
