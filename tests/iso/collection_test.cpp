// A collection in one run (--images): a folder of images, archives and other files searched as
// a user would search it, the lines in byte order of the host paths and archive order inside,
// each naming its image so that no part can be taken for another; what cannot be read named on
// standard error while the rest goes on; progress only on a terminal that the lines do not go to.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <filesystem>

#include "tests/iso/cd_image_builder.h"
#include "tests/support/escape.h"
#include "tests/support/fat_image.h"
#include "tests/support/files.h"
#include "tests/support/process.h"

namespace {

using support::TempDir;
namespace fs = std::filesystem;

support::RunResult run_images(const std::vector<std::string> &args, bool one_core = false) {
  support::Command command;
  command.argv = {DIRSCAN_BINARY, "--images"};
  command.argv.insert(command.argv.end(), args.begin(), args.end());
  command.env = {"PATH=/usr/bin:/bin", "LC_ALL=C"};
  command.one_core = one_core;
  command.timeout_seconds = 60;
  return support::run_program(command);
}

void floppy(const std::string &path, const std::vector<std::string> &files) {
  support::FatImage image(path);
  image.format(support::kFat12);
  for (const std::string &f : files) {
    if (f.find('/') != std::string::npos) image.mkdir(f.substr(0, f.find('/')));
    image.put(f);
  }
}

void sh(const std::string &command) { support::run_tool({"/bin/sh", "-c", command}); }

// The collection: in its folder, named so that byte order differs from the order a person
// might expect (capitals first, ':' escaped), with two images in one archive, an ISO in a
// compressed file, and files that are no images at all.
struct Collection {
  TempDir temp;
  std::string root = temp.file("disks");
  Collection() {
    fs::create_directories(root + "/sub");
    floppy(temp.file("A.IMG"), {"GAME.EXE", "README.TXT"});
    floppy(temp.file("B.IMG"), {"SETUP.EXE", "DIR/TOOL.EXE"});
    floppy(root + "/Z:one.img", {"Z.EXE"});
    floppy(root + "/sub/plain.img", {"NOTHING.TXT"});
    std::string why = iso_test::build_cd_image({{.path = "CD.EXE"}}, temp.file("disc.iso"), "DISC");
    if (!why.empty()) throw std::runtime_error(why);
    sh("cd '" + temp.path() + "' && echo notes > NOTES.TXT && " +
       "bsdtar --format zip -cf disks/pair.zip NOTES.TXT B.IMG A.IMG && " +
       "gzip -c disc.iso > disks/sub/disc.iso.gz && cp NOTES.TXT disks/readme.txt && " +
       "cp A.IMG disks/a.img");
  }
};

TEST(Collection, ImagesInByteOrderEachLineNamingItsImage) {
  Collection c;
  support::RunResult run = run_images({"*.EXE", c.root});
  ASSERT_EQ(run.problem(), "");
  const std::string d = c.root;
  std::string expected =
      d + "/Z\\:one.img::C:\\Z.EXE\r\n" +  // 'Z' before 'a': byte order
      d + "/a.img::C:\\GAME.EXE\r\n" +     //
      d + "/pair.zip::B.IMG::C:\\SETUP.EXE\r\n" + d + "/pair.zip::B.IMG::C:\\DIR\\TOOL.EXE\r\n" +
      d + "/pair.zip::A.IMG::C:\\GAME.EXE\r\n" + d + "/sub/disc.iso.gz::C:\\CD.EXE\r\n";
  EXPECT_EQ(support::escape_lines(run.out), support::escape_lines(expected));
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.status, 0);

  // The same bytes on one core as on all of them.
  support::RunResult one = run_images({"*.EXE", c.root}, true);
  EXPECT_EQ(one.out, run.out);
}

TEST(Collection, StatusAndMessagesCoverTheWholeCollection) {
  Collection c;
  const std::string a = c.temp.file("A.IMG"), notes = c.temp.file("NOTES.TXT");
  sh("head -c 300 '" + c.root + "/sub/disc.iso.gz' > '" + c.temp.file("cut.gz") + "'");
  sh("mkfifo '" + c.temp.file("fifo.img") + "'");
  // A folder where an archive and a compressed file hold no image, beside one image.
  const std::string mixed = c.temp.file("mixed");
  sh("cd '" + c.temp.path() + "' && mkdir mixed && cp A.IMG mixed/a.img && " +
     "bsdtar --format zip -cf mixed/notes.zip NOTES.TXT && gzip -c NOTES.TXT > mixed/notes.gz");
  const std::string short_image = c.temp.file("SHORT.IMG"), short_zip = c.temp.file("short.zip");
  sh("cd '" + c.temp.path() + "' && head -c 5000 A.IMG > SHORT.IMG && " +
     "bsdtar --format zip -cf short.zip SHORT.IMG");
  struct Case {
    std::vector<std::string> args;
    std::string out;
    std::string err;
    int status;
  };
  const Case cases[] = {
      {{"*.EXE", a}, a + "::C:\\GAME.EXE\r\n", "", 0},
      // The line ends of one search are those of the collection's lines.
      {{"--null", "*.EXE", a}, a + "::C:\\GAME.EXE" + std::string(1, '\0'), "", 0},
      {{"--lf", "*.EXE", a, c.temp.file("B.IMG")},
       a + "::C:\\GAME.EXE\n" + c.temp.file("B.IMG") + "::C:\\SETUP.EXE\n" + c.temp.file("B.IMG") +
           "::C:\\DIR\\TOOL.EXE\n",
       "",
       0},
      {{"*.COM", a}, "", "", 1},
      // The specification's drive letter is the drive each image becomes.
      {{"D:\\*.TXT", a}, a + "::D:\\README.TXT\r\n", "", 0},
      // Also where the program finds it: behind an opening quote or blanks.
      {{"\"D:\\*.TXT\"", a}, a + "::D:\\README.TXT\r\n", "", 0},
      {{"  D:\\*.TXT", a}, a + "::D:\\README.TXT\r\n", "", 0},
      {{"--lfn", "\"D:\\*.txt\"", a}, a + "::D:\\README.TXT\r\n", "", 0},
      // A file that is no image, named on the command line, is named and passed over.
      {{"*.EXE", notes, a},
       a + "::C:\\GAME.EXE\r\n",
       "dirscan: " + notes + ": not a disk image, a compressed file or an archive\n",
       2},
      // An archive or a compressed file that holds no image is passed over in a folder, as
      // any other file that is no image is there; named as an input, it is named back.
      {{"*.EXE", mixed}, mixed + "/a.img::C:\\GAME.EXE\r\n", "", 0},
      {{"*.NONE", mixed}, "", "", 1},
      {{"*.EXE", mixed + "/notes.zip", mixed + "/notes.gz", a},
       a + "::C:\\GAME.EXE\r\n",
       "dirscan: " + mixed + "/notes.gz: no disk image inside\ndirscan: " + mixed +
           "/notes.zip: no disk image inside\n",
       2},
      // A FIFO is no image: refused at once, not waited on for a writer.
      {{"*.EXE", c.temp.file("fifo.img"), a},
       a + "::C:\\GAME.EXE\r\n",
       "dirscan: " + c.temp.file("fifo.img") + ": not a disk image\n",
       2},
      {{"*.EXE", c.temp.file("nosuch"), a},
       a + "::C:\\GAME.EXE\r\n",
       "dirscan: " + c.temp.file("nosuch") + ": no such file or directory\n",
       2},
      // A damaged image is named with its image, the others are searched.
      {{"*.EXE", c.temp.file("cut.gz"), a},
       a + "::C:\\GAME.EXE\r\n",
       "dirscan: " + c.temp.file("cut.gz") + ": truncated gzip input\n",
       2},
      // An image the search cannot take is named once, by its host path and member, never by
      // the drive's own value too (for a member, a descriptor of the collection's).
      {{"*.EXE", short_image}, "", "dirscan: " + short_image + "::C: image truncated\n", 2},
      {{"D:*.EXE", short_zip},
       "",
       "dirscan: " + short_zip + "::SHORT.IMG::D: image truncated\n",
       2},
      // What the search says of an image names the image.
      {{"\\NOSUCH\\*.*", a}, "", "dirscan: " + a + "::C:\\NOSUCH\\: path not found\n", 2},
      {{"--drive", "C=/", "*.EXE", a},
       "",
       "dirscan: --drive maps a drive of one search; with --images each image is the drive\n"
       "Try 'dirscan --help' for more information.\n",
       2},
      {{"*.EXE"},
       "",
       "dirscan: --images: give the file specification, then the images, "
       "archives and folders to search\nTry 'dirscan --help' for more information.\n",
       2},
  };
  for (const Case &k : cases) {
    std::string trace;
    for (const std::string &arg : k.args) trace += arg + " ";
    SCOPED_TRACE(trace);
    support::RunResult run = run_images(k.args);
    ASSERT_EQ(run.problem(), "");
    EXPECT_EQ(support::escape_lines(run.out), support::escape_lines(k.out));
    EXPECT_EQ(run.err, k.err);
    EXPECT_EQ(run.status, k.status);
  }
}

// Standard output that cannot take the lines ends the collection as it ends a plain run: a
// reader gone by SIGPIPE, or, where the caller ignores that, with a message and status 2, as
// a full device and a closed output do. The lines are far more than a pipe holds, so that the
// reader has gone before the last of them is written.
TEST(Collection, OutputThatFailsEndsTheRunAsAPlainRunEnds) {
  TempDir temp;
  std::string root = temp.file("many");
  fs::create_directory(root);
  std::vector<std::string> names;
  for (int i = 0; i < 300; i++) names.push_back("FILE" + std::to_string(1000 + i) + ".TXT");
  support::FatImage image(root + "/one.img");
  image.format(support::kFat12);
  image.mkdir("FILES");
  image.put_empty("FILES", names);
  for (int i = 0; i < 20; i++)
    fs::copy_file(root + "/one.img", root + "/copy" + std::to_string(10 + i) + ".img");
  struct Case {
    const char *what;
    std::string command;  // $0 is dirscan, $1 the folder of images
    std::string err;
  };
  const std::string report = "; echo \"status ${PIPESTATUS[0]}\" >&2";
  const std::string images = "\"$0\" --images '*.*' \"$1\"";
  const Case cases[] = {
      {"reader gone", images + " | head -1 >/dev/null" + report, "status 141\n"},
      {"reader gone, SIGPIPE ignored", "trap '' PIPE; " + images + " | head -1 >/dev/null" + report,
       "dirscan: standard output: broken pipe\nstatus 2\n"},
      {"full device", images + " >/dev/full; echo \"status $?\" >&2",
       "dirscan: standard output: no space left on device\nstatus 2\n"},
      {"closed", images + " >&-; echo \"status $?\" >&2",
       "dirscan: standard output: bad file descriptor\nstatus 2\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    support::Command request;
    request.argv = {"/bin/bash", "-c", c.command, DIRSCAN_BINARY, root};
    request.env = {"PATH=/usr/bin:/bin", "LC_ALL=C"};
    request.timeout_seconds = 60;
    support::RunResult r = support::run_program(request);
    ASSERT_EQ(r.problem(), "");
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
  }
}

// The forms other tools read: the host path names the image, the member and the path inside;
// JSON gives each its own field.
TEST(Collection, HostPathsAndJsonNameImageAndMemberApart) {
  Collection c;
  const std::string zip = c.root + "/pair.zip", odd = c.root + "/Z:one.img";
  support::RunResult paths = run_images({"--host-paths", "*.EXE", zip, odd});
  ASSERT_EQ(paths.problem(), "");
  EXPECT_EQ(
      support::escape_lines(paths.out),
      support::escape_lines(c.root + "/Z\\:one.img::/Z.EXE\n" + zip + "::B.IMG::/SETUP.EXE\n" +
                            zip + "::B.IMG::/DIR/TOOL.EXE\n" + zip + "::A.IMG::/GAME.EXE\n"));
  EXPECT_EQ(paths.status, 0);

  support::RunResult json = run_images({"--json", "*.EXE", zip, odd});
  ASSERT_EQ(json.problem(), "");
  std::vector<std::string> lines;
  for (size_t at = 0; at < json.out.size();) {
    size_t end = json.out.find('\n', at);
    lines.push_back(json.out.substr(at, end - at));
    at = end == std::string::npos ? json.out.size() : end + 1;
  }
  ASSERT_EQ(lines.size(), 4u) << json.out;
  struct Want {
    std::string image, member, inner;
  };
  const Want wants[] = {{odd, "", "/Z.EXE"},
                        {zip, "B.IMG", "/SETUP.EXE"},
                        {zip, "B.IMG", "/DIR/TOOL.EXE"},
                        {zip, "A.IMG", "/GAME.EXE"}};
  for (size_t i = 0; i < lines.size(); i++) {
    SCOPED_TRACE(lines[i]);
    EXPECT_NE(lines[i].find("\"image\":\"" + wants[i].image + "\""), std::string::npos);
    if (wants[i].member.empty()) {
      EXPECT_EQ(lines[i].find("\"member\""), std::string::npos);
    } else {
      EXPECT_NE(lines[i].find("\"member\":\"" + wants[i].member + "\""), std::string::npos);
    }
    EXPECT_NE(lines[i].find("\"image_path\":\"" + wants[i].inner + "\""), std::string::npos);
    EXPECT_EQ(lines[i].find("/proc/"), std::string::npos);
  }
}

// A volume label is no file: no tool can open IMAGE::/LABEL, so host-path lines leave it out
// (and a device name, which has no entry at all), while it still counts as found (a search for the
// label alone exits 0) and JSON keeps it, marked "volume". On a FAT floppy and a CD, as one search
// and in a collection.
TEST(Collection, ALabelHasNoHostPathLineButCountsAsFound) {
  TempDir temp;
  const std::string fat = temp.file("w.img"), cd = temp.file("disc.iso");
  support::FatImage image(fat);
  image.format(support::kFat12);
  image.label("FLOPPY");
  image.put("READ.ME");
  std::string why = iso_test::build_cd_image({{.path = "CD.TXT"}}, cd, "DISC");
  ASSERT_EQ(why, "");
  auto search = [](const std::vector<std::string> &args) {
    support::Command command;
    command.argv = {DIRSCAN_BINARY};
    command.argv.insert(command.argv.end(), args.begin(), args.end());
    command.env = {"PATH=/usr/bin:/bin", "LC_ALL=C"};
    return support::run_program(command);
  };
  const struct {
    const char *what;
    std::vector<std::string> args;
    std::string out;
  } cases[] = {
      {"every entry of a floppy",
       {"--host-paths", "--drive", "A=" + fat, "A:*.*"},
       fat + "::/READ.ME\n"},
      {"long names", {"--host-paths", "--lfn", "--drive", "A=" + fat, "A:*"}, fat + "::/READ.ME\n"},
      {"NUL ends",
       {"--host-paths", "-0", "--drive", "A=" + fat, "A:*.*"},
       fat + std::string("::/READ.ME\0", 11)},
      {"the label alone", {"--host-paths", "--drive", "A=" + fat, "A:FLOPPY"}, ""},
      {"a CD's label", {"--host-paths", "--drive", "D=" + cd, "D:*.*"}, cd + "::/CD.TXT\n"},
      {"the CD's label alone", {"--host-paths", "--drive", "D=" + cd, "D:DISC"}, ""},
      {"a collection",
       {"--images", "--host-paths", "*.*", fat, cd},
       cd + "::/CD.TXT\n" + fat + "::/READ.ME\n"},
      {"the printed form keeps the label", {"--drive", "A=" + fat, "A:FLOPPY"}, "A:\\FLOPPY\r\n"},
      // A device name is found in every directory and is no file either.
      {"a device name", {"--host-paths", "--drive", "A=" + fat, "A:NUL"}, ""},
      {"the printed form keeps the device", {"--drive", "A=" + fat, "A:NUL"}, "A:\\NUL\r\n"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    support::RunResult run = search(c.args);
    ASSERT_EQ(run.problem(), "");
    EXPECT_EQ(support::escape_lines(run.out), support::escape_lines(c.out));
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.status, 0);
  }
  // A device has no entry, but its object names the image it was found on, in one search and
  // in a collection (whose lines must each say which image they came from).
  for (const auto &args : std::vector<std::vector<std::string>>{
           {"--json", "--drive", "A=" + fat, "A:NUL"}, {"--images", "--json", "NUL", fat}}) {
    support::RunResult device = search(args);
    ASSERT_EQ(device.problem(), "");
    EXPECT_EQ(device.status, 0);
    ASSERT_NE(device.out, "");
    for (const std::string &line : support::split_lines(device.out, '\n'))
      EXPECT_NE(line.find("\"image\":\"" + fat + "\""), std::string::npos) << line;
  }
  support::RunResult json = search({"--json", "--drive", "A=" + fat, "A:FLOPPY"});
  EXPECT_NE(json.out.find("\"name\":\"FLOPPY\",\"attributes\":[\"volume\"]"), std::string::npos)
      << json.out;
  EXPECT_EQ(json.status, 0);
}

// A file size limit (ulimit -f) also bounds the program's own unnamed files: an unpacked
// image and the lines a collection keeps for their turn. Reaching it there is named, the rest
// goes on and the run ends by itself with status 2, never by SIGXFSZ without a word; only whole
// lines are written.
TEST(Collection, AFileSizeLimitOnTheProgramsOwnFilesIsNamed) {
  TempDir temp;
  const std::string packed = temp.file("floppy.img.gz"), small = temp.file("small.img"),
                    many = temp.file("many.img");
  floppy(temp.file("floppy.img"), {"GAME.EXE"});
  sh("gzip -c '" + temp.file("floppy.img") + "' > '" + packed + "'");
  floppy(small, {"SMALL.EXE"});
  support::FatImage image(many);
  image.format(support::kFat12);
  std::vector<std::string> names;
  for (int i = 0; i < 200; i++) names.push_back("FILE" + std::to_string(1000 + i) + ".EXE");
  image.put_empty("", names);
  auto limited = [](const std::vector<std::string> &args, unsigned long bytes) {
    support::Command command;
    command.argv = {DIRSCAN_BINARY};
    command.argv.insert(command.argv.end(), args.begin(), args.end());
    command.env = {"PATH=/usr/bin:/bin", "LC_ALL=C"};
    command.limits = {{RLIMIT_FSIZE, bytes}};
    command.timeout_seconds = 60;
    return support::run_program(command);
  };
  const std::string too_large = ": no room for the unpacked image: file too large\n";
  struct Case {
    const char *what;
    std::vector<std::string> args;
    unsigned long limit;
    std::string out, err;
  };
  const Case cases[] = {
      {"one search of a packed image",
       {"--drive", "C=" + packed, "*.EXE"},
       256 * 1024,
       "",
       "dirscan: option '--drive': C=" + packed + too_large},
      {"a packed image in a collection",
       {"--images", "*.EXE", packed, small},
       256 * 1024,
       small + "::C:\\SMALL.EXE\r\n",
       "dirscan: " + packed + too_large},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    support::RunResult run = limited(c.args, c.limit);
    ASSERT_EQ(run.problem(), "");
    EXPECT_EQ(support::escape_lines(run.out), support::escape_lines(c.out));
    EXPECT_EQ(run.err, c.err);
    EXPECT_EQ(run.status, 2);
  }

  // More lines than the limit holds: those that fit, each whole, then the image named.
  support::RunResult whole = run_images({"*.EXE", many});
  ASSERT_EQ(whole.status, 0);
  support::RunResult cut = limited({"--images", "*.EXE", many}, 2048);
  ASSERT_EQ(cut.problem(), "");
  EXPECT_EQ(cut.status, 2);
  EXPECT_EQ(cut.err, "dirscan: " + many + ": its lines could not be kept: file too large\n");
  ASSERT_GT(cut.out.size(), 0u);
  EXPECT_LT(cut.out.size(), whole.out.size());
  EXPECT_EQ(cut.out.substr(cut.out.size() - 2), "\r\n");
  EXPECT_EQ(whole.out.substr(0, cut.out.size()), cut.out);
}

// A file in a folder that cannot be read may be an image: it is named, as a folder that cannot
// be read is, and counts in the status; a file that can be read and is no image is passed
// over without a word.
TEST(Collection, AnUnreadableFileInAFolderIsNamed) {
  if (geteuid() != 0 || !support::can_run_as_nobody())
    GTEST_SKIP() << "needs root and a user nobody, for whom the permissions hold";
  TempDir temp;
  const std::string root = temp.file("disks");
  fs::create_directories(root + "/closed");
  floppy(root + "/ok.img", {"A.EXE"});
  floppy(root + "/secret.img", {"B.EXE"});
  floppy(root + "/closed/in.img", {"C.EXE"});
  support::make_file(root + "/notes.txt", "no image");
  fs::permissions(temp.path(), fs::perms(0755));
  fs::permissions(root, fs::perms(0755));
  fs::permissions(root + "/ok.img", fs::perms(0644));
  fs::permissions(root + "/notes.txt", fs::perms(0644));
  fs::permissions(root + "/secret.img", fs::perms(0600));
  fs::permissions(root + "/closed", fs::perms(0700));
  support::Command command;
  command.argv = {DIRSCAN_BINARY, "--images", "*.EXE", root};
  command.env = {"PATH=/usr/bin:/bin", "LC_ALL=C"};
  command.as_nobody = true;
  command.timeout_seconds = 60;
  support::RunResult run = support::run_program(command);
  ASSERT_EQ(run.problem(), "");
  EXPECT_EQ(support::escape_lines(run.out), support::escape_lines(root + "/ok.img::C:\\A.EXE\r\n"));
  EXPECT_NE(run.err.find("dirscan: " + root + "/secret.img: permission denied\n"),
            std::string::npos)
      << run.err;
  EXPECT_NE(run.err.find("dirscan: " + root + "/closed: permission denied\n"), std::string::npos)
      << run.err;
  EXPECT_EQ(run.err.find("notes"), std::string::npos) << run.err;
  EXPECT_EQ(run.status, 2);
}

// Every input waiting for its turn holds descriptors: under a low descriptor limit the
// collection starts fewer at once and loses nothing, and what still cannot be had is named.
TEST(Collection, ADescriptorLimitLosesNoImage) {
  TempDir temp;
  const std::string root = temp.file("disks");
  fs::create_directories(root);
  floppy(root + "/d00.img", {"A.EXE"});
  for (int i = 1; i < 40; i++)
    fs::create_hard_link(root + "/d00.img", root + "/d" + std::to_string(10 + i) + ".img");
  support::RunResult whole = run_images({"*.EXE", root});
  ASSERT_EQ(whole.status, 0);
  ASSERT_EQ(support::split_lines(whole.out, '\n').size(), 40u);
  for (unsigned long files : {16ul, 24ul}) {
    SCOPED_TRACE(std::to_string(files) + " descriptors");
    support::Command command;
    command.argv = {DIRSCAN_BINARY, "--images", "*.EXE", root};
    command.env = {"PATH=/usr/bin:/bin", "LC_ALL=C"};
    command.limits = {{RLIMIT_NOFILE, files}};
    command.timeout_seconds = 60;
    support::RunResult run = support::run_program(command);
    ASSERT_EQ(run.problem(), "");
    EXPECT_EQ(support::escape_lines(run.out), support::escape_lines(whole.out));
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.status, 0);
  }
  // Too few for any search: each image named, none passed over without a word.
  support::Command starved;
  starved.argv = {DIRSCAN_BINARY, "--images", "*.EXE", root};
  starved.env = {"PATH=/usr/bin:/bin", "LC_ALL=C"};
  starved.limits = {{RLIMIT_NOFILE, 6}};
  starved.timeout_seconds = 60;
  support::RunResult run = support::run_program(starved);
  ASSERT_EQ(run.problem(), "");
  EXPECT_EQ(run.status, 2);
  size_t named = 0;
  for (const std::string &line : support::split_lines(whole.out, '\n')) {
    std::string image = line.substr(0, line.find("::"));
    bool listed = run.out.find(line) != std::string::npos;
    bool told = run.err.find("dirscan: " + image + ":") != std::string::npos;
    EXPECT_TRUE(listed || told) << image << "\n" << run.err;
    named += told;
  }
  EXPECT_GT(named, 0u);
}

// Progress goes to standard error when that is a terminal and the lines go elsewhere, and is
// gone from the terminal at the end.
TEST(Collection, ProgressOnlyOnATerminalAndClearedAtTheEnd) {
  Collection c;
  int master = -1, slave = -1;
  ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  std::string out_file = c.temp.file("out.txt");
  int out = open(out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(out, 0);
  support::Command command;
  command.argv = {DIRSCAN_BINARY, "--images", "*.EXE", c.root};
  command.env = {"PATH=/usr/bin:/bin", "LC_ALL=C"};
  std::string why;
  pid_t pid = support::start(command, support::kNull, out, slave, why);
  ASSERT_GT(pid, 0) << why;
  close(slave);
  close(out);
  std::string screen = support::read_to_end(master, 30);
  support::Ending ending = support::wait_for(pid, 30);
  close(master);
  EXPECT_TRUE(ending.exited);
  EXPECT_EQ(ending.status, 0);
  // Five input files, one of them an archive of two images: the count says files.
  EXPECT_NE(screen.find("/5 files, "), std::string::npos) << support::escape_lines(screen);
  EXPECT_EQ(screen.find(" images"), std::string::npos) << support::escape_lines(screen);
  // A line is drawn once, not again over itself each time a worker ends.
  std::string previous;
  for (size_t at = 0; (at = screen.find("\r\x1b[K", at)) != std::string::npos;) {
    at += 4;
    std::string drawn = screen.substr(at, screen.find('\r', at) - at);
    if (!drawn.empty()) {
      EXPECT_NE(drawn, previous) << support::escape_lines(screen);
    }
    previous = drawn;
  }
  // The last thing on the terminal clears the line.
  EXPECT_EQ(screen.substr(screen.size() >= 4 ? screen.size() - 4 : 0), "\r\x1b[K")
      << support::escape_lines(screen);
  std::string lines = support::read_file(out_file);
  EXPECT_EQ(lines.find("images"), std::string::npos);
  EXPECT_NE(lines.find("::C:\\CD.EXE\r\n"), std::string::npos);
}

// A progress line wider than the terminal is cut where a character begins: a long name in
// UTF-8 is never cut inside one of its sequences.
TEST(Collection, ProgressLineIsCutBetweenCharacters) {
  TempDir temp;
  const std::string root = temp.file("disks");
  fs::create_directories(root);
  std::string name;
  for (int i = 0; i < 60; i++) name += "\xC3\xA9";  // e acute, two bytes each
  for (const char *prefix : {"a", "c"})
    floppy(root + "/" + std::string(prefix) + name + ".img", {"A.EXE"});
  int master = -1, slave = -1;
  ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  support::Command command;
  command.argv = {DIRSCAN_BINARY, "--images", "*.EXE", root};
  command.env = {"PATH=/usr/bin:/bin", "LC_ALL=C"};
  std::string why;
  pid_t pid = support::start(command, support::kNull, support::kNull, slave, why);
  ASSERT_GT(pid, 0) << why;
  close(slave);
  std::string screen = support::read_to_end(master, 30);
  support::Ending ending = support::wait_for(pid, 30);
  close(master);
  EXPECT_TRUE(ending.exited);
  ASSERT_NE(screen.find(" files, "), std::string::npos) << support::escape_lines(screen);
  // Every sequence on the screen is whole: a lead byte is followed by all its continuations.
  for (size_t i = 0; i < screen.size(); i++) {
    unsigned char c = static_cast<unsigned char>(screen[i]);
    if (c < 0xC0) continue;
    size_t length = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
    for (size_t k = 1; k < length; k++)
      ASSERT_TRUE(i + k < screen.size() &&
                  (static_cast<unsigned char>(screen[i + k]) & 0xC0) == 0x80)
          << "cut at byte " << i << ": " << support::escape_lines(screen);
    i += length - 1;
  }
}

// A run that a signal ends while its progress line stands (Ctrl-C, kill, a hang-up, a reader
// gone) clears the line first and still ends by that signal. The lines go into a pipe that is
// not read until the line is up, so that the run is sure to be writing them then.
TEST(Collection, ProgressClearedWhenASignalEndsTheRun) {
  TempDir temp;
  const std::string root = temp.file("disks");
  fs::create_directories(root);
  std::vector<std::string> names;
  for (int i = 0; i < 200; i++) names.push_back("FILE" + std::to_string(1000 + i) + ".TXT");
  support::FatImage image(temp.file("many.img"));
  image.format(support::kFat12);
  image.put_empty("", names);
  // 16 images of 200 lines of some 250 bytes: far more than a pipe takes.
  for (int i = 0; i < 16; i++)
    sh("gzip -c '" + temp.file("many.img") + "' > '" + root + "/" + std::to_string(10 + i) +
       ".img.gz'");
  const int signals[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};
  for (int signal : signals) {
    SCOPED_TRACE("signal " + std::to_string(signal));
    int master = -1, slave = -1;
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    int lines[2];
    ASSERT_EQ(pipe2(lines, O_CLOEXEC), 0);
    support::Command command;
    command.argv = {DIRSCAN_BINARY, "--images", "--json", "*.TXT", root};
    command.env = {"PATH=/usr/bin:/bin", "LC_ALL=C"};
    std::string why;
    pid_t pid = support::start(command, support::kNull, lines[1], slave, why);
    ASSERT_GT(pid, 0) << why;
    close(slave);
    close(lines[1]);
    std::string screen;
    while (screen.find(" files") == std::string::npos) {
      std::string more = support::read_some(master, 30);
      if (more.empty()) break;
      screen += more;
    }
    ASSERT_NE(screen.find(" files"), std::string::npos) << support::escape_lines(screen);
    if (signal == SIGPIPE)
      close(lines[0]);
    else
      kill(pid, signal);
    screen += support::read_to_end(master, 30);
    support::Ending ending = support::wait_for(pid, 30);
    close(master);
    if (signal != SIGPIPE) close(lines[0]);
    EXPECT_FALSE(ending.exited) << ending.describe();
    EXPECT_EQ(ending.signal, signal) << ending.describe();
    EXPECT_EQ(screen.substr(screen.size() >= 4 ? screen.size() - 4 : 0), "\r\x1b[K")
        << support::escape_lines(screen);
  }
}

}  // namespace
