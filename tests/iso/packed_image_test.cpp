// Compressed and archived images, end to end: a FAT floppy, a FAT16 image larger than what is
// kept in memory, and a CD image, each packed by the Debian tools in every way libarchive reads,
// must list exactly as the bare image does; archives with several images offer each by name;
// damage is named, never a crash; memory stays bounded and no file is left behind.
#include "platform/host/volumes/packed_image.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <link.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "tests/fat/fat_run.h"
#include "tests/iso/cd_image_builder.h"
#include "tests/support/escape.h"
#include "tests/support/fat_image.h"
#include "tests/support/files.h"
#include "tests/support/process.h"

namespace {

using support::TempDir;
namespace fs = std::filesystem;

// The images of the tests, made once per test in TEMP.
struct Images {
  std::string floppy, large, cd;
};

Images make_images(const TempDir &temp) {
  Images images{temp.file("floppy.img"), temp.file("large.img"), temp.file("disc.iso")};
  support::FatImage floppy(images.floppy);
  floppy.format(support::kFat12);
  floppy.mkdir("GAMES");
  floppy.put("GAMES/DOOM.EXE");
  floppy.put("README.TXT");
  floppy.label("FLOPPY");
  // Larger than what stays in memory, so that it is spilled to disk.
  support::FatImage large(images.large);
  large.format(16, 40960);
  large.mkdir("BIG");
  large.put("BIG/SETUP.EXE");
  std::string why = iso_test::build_cd_image(
      {{.path = "INSTALL.EXE"}, {.path = "DATA", .directory = true}, {.path = "DATA/X.DAT"}},
      images.cd, "SHAREWARE");
  if (!why.empty()) throw std::runtime_error(why);
  return images;
}

std::string sh(const std::string &command) { return support::run_tool({"/bin/sh", "-c", command}); }

support::RunResult run_on(const std::string &drive_value, const std::string &spec = "D:\\*.*") {
  return fat_test::run_dirscan({{'D', drive_value}}, {spec}, "/");
}

TEST(PackedImage, EveryPackingListsAsTheBareImage) {
  TempDir temp;
  Images images = make_images(temp);
  struct Packing {
    const char *name;
    const char *command;  // $1 the image, $2 the packed file
  };
  const Packing packings[] = {
      {"gzip", "gzip -c \"$1\" > \"$2\""},
      {"bzip2", "bzip2 -c \"$1\" > \"$2\""},
      {"xz", "xz -c \"$1\" > \"$2\""},
      {"zstd", "zstd -q -c \"$1\" > \"$2\""},
      {"zip", "cd \"$(dirname \"$1\")\" && bsdtar --format zip -cf \"$2\" \"$(basename \"$1\")\""},
      {"7z", "cd \"$(dirname \"$1\")\" && bsdtar --format 7zip -cf \"$2\" \"$(basename \"$1\")\""},
      {"tar", "cd \"$(dirname \"$1\")\" && bsdtar -cf \"$2\" \"$(basename \"$1\")\""},
      {"tar.gz", "cd \"$(dirname \"$1\")\" && bsdtar -czf \"$2\" \"$(basename \"$1\")\""},
      {"tar.xz", "cd \"$(dirname \"$1\")\" && bsdtar -cJf \"$2\" \"$(basename \"$1\")\""},
  };
  for (const std::string &image : {images.floppy, images.large, images.cd}) {
    support::RunResult bare = run_on(image);
    ASSERT_EQ(fat_test::run_problem(bare), "");
    ASSERT_EQ(bare.status, 0);
    for (const Packing &p : packings) {
      SCOPED_TRACE(fs::path(image).filename().string() + " in " + p.name);
      std::string packed = image + "." + p.name;
      support::run_tool({"/bin/sh", "-c", p.command, "sh", image, packed});
      support::RunResult run = run_on(packed);
      ASSERT_EQ(fat_test::run_problem(run), "");
      EXPECT_EQ(support::escape_lines(run.out), support::escape_lines(bare.out))
          << support::escape_lines(run.err);
      EXPECT_EQ(run.status, 0);
      EXPECT_EQ(run.err, "");
    }
  }
}

// Boot code is free to hold any bytes, among them an archive's mark: tar's "ustar" at 257 lies
// inside a FAT boot sector. An image as it stands is read as that image, not unpacked.
TEST(PackedImage, AnImageWhoseBootCodeReadsAsAnArchiveMarkIsTheImage) {
  TempDir temp;
  Images images = make_images(temp);
  support::RunResult before = run_on(images.floppy);
  ASSERT_EQ(before.status, 0);
  {
    std::fstream f(images.floppy, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(257);
    f.write("ustar", 5);
  }
  support::RunResult after = run_on(images.floppy);
  EXPECT_EQ(fat_test::run_problem(after), "");
  EXPECT_EQ(after.status, 0);
  EXPECT_EQ(support::escape_lines(after.out), support::escape_lines(before.out));
}

TEST(PackedImage, AnArchiveOffersEachImageByName) {
  TempDir temp;
  Images images = make_images(temp);
  sh("cd '" + temp.path() + "' && echo notes > NOTES.TXT && bsdtar --format zip -cf set.zip " +
     "NOTES.TXT disc.iso floppy.img && mkdir -p in/sub && cp floppy.img in/sub/disk1.img && " +
     "bsdtar --format 7zip -cf nested.7z in && bsdtar --format zip -cf notes.zip NOTES.TXT");
  support::RunResult floppy = run_on(images.floppy), cd = run_on(images.cd);
  struct Case {
    std::string value;
    std::string out;
    std::string err;
    int status;
  };
  const Case cases[] = {
      // The first member that is an image; a text file before it is passed over.
      {temp.file("set.zip"), cd.out, "", 0},
      {temp.file("set.zip") + "::floppy.img", floppy.out, "", 0},
      {temp.file("set.zip") + "::disc.iso", cd.out, "", 0},
      {temp.file("nested.7z") + "::in/sub/disk1.img", floppy.out, "", 0},
      {temp.file("nested.7z"), floppy.out, "", 0},
      // A member that is no image is refused as any file that is no image.
      {temp.file("set.zip") + "::NOTES.TXT", "",
       "dirscan: D: " + temp.file("set.zip") + "::NOTES.TXT: not a FAT file system\n", 2},
      {temp.file("set.zip") + "::nosuch.img", "",
       "dirscan: D: " + temp.file("set.zip") + "::nosuch.img: nosuch.img: no such member\n", 2},
      {temp.file("notes.zip"), "",
       "dirscan: D: " + temp.file("notes.zip") + ": no disk image inside\n", 2},
      // "::" in a name that is a file of its own is no member mark.
      {temp.file("NOTES.TXT") + "::x", "",
       "dirscan: D: " + temp.file("NOTES.TXT") + "::x: not an archive\n", 2},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.value);
    support::RunResult run = run_on(c.value);
    ASSERT_EQ(fat_test::run_problem(run), "");
    EXPECT_EQ(support::escape_lines(run.out), support::escape_lines(c.out));
    EXPECT_EQ(run.err, c.err);
    EXPECT_EQ(run.status, c.status);
  }
}

// Collections are mostly zipped, and a zip may hold gzipped or xz'd images: each is unpacked on
// the way, as it is read, and lists as the bare image (the large one spilled to disk as any).
// What may hold images and cannot be read is named and counted: an archive inside, a member
// whose own packing is damaged. A compressed text file is no image, passed over as one.
TEST(PackedImage, CompressedImagesInsideAnArchiveListAsTheBareImage) {
  TempDir temp;
  Images images = make_images(temp);
  sh("cd '" + temp.path() + "' && echo notes > NOTES.TXT && gzip -k NOTES.TXT && " +
     "gzip -c floppy.img > floppy.img.gz && xz -c large.img > large.img.xz && " +
     "zstd -q -c disc.iso > disc.iso.zst && gzip -c floppy.img.gz > twice.img.gz.gz && " +
     "bsdtar --format zip -cf inner.zip floppy.img && bsdtar -czf inner.tgz floppy.img && " +
     "head -c $(( $(stat -c %s large.img.xz) / 2 )) large.img.xz > cut.img.xz && " +
     "bsdtar --format zip -cf set.zip NOTES.TXT.gz floppy.img.gz inner.zip large.img.xz " +
     "inner.tgz cut.img.xz disc.iso.zst twice.img.gz.gz && " +
     "bsdtar --format zip -cf only.zip NOTES.TXT inner.zip");
  const std::string set = temp.file("set.zip"), only = temp.file("only.zip");
  support::RunResult floppy = run_on(images.floppy), large = run_on(images.large),
                     cd = run_on(images.cd);

  // One search of a member named, or of the first image.
  struct Case {
    std::string value;
    std::string out;
    std::string err;
    int status;
  };
  const Case cases[] = {
      {set, floppy.out, "", 0},
      {set + "::floppy.img.gz", floppy.out, "", 0},
      {set + "::large.img.xz", large.out, "", 0},
      {set + "::disc.iso.zst", cd.out, "", 0},
      {set + "::twice.img.gz.gz", floppy.out, "", 0},
      {set + "::inner.zip", "",
       "dirscan: D: " + set + "::inner.zip: an archive inside an archive: not searched\n", 2},
      {set + "::inner.tgz", "",
       "dirscan: D: " + set + "::inner.tgz: an archive inside an archive: not searched\n", 2},
      // Without an image to take, what was passed over is why.
      {only, "",
       "dirscan: D: " + only + ": inner.zip: an archive inside an archive: not searched\n", 2},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.value);
    support::RunResult run = run_on(c.value);
    ASSERT_EQ(fat_test::run_problem(run), "");
    EXPECT_EQ(support::escape_lines(run.out), support::escape_lines(c.out));
    EXPECT_EQ(run.err, c.err);
    EXPECT_EQ(run.status, c.status);
  }
  support::RunResult cut = run_on(set + "::cut.img.xz");
  EXPECT_EQ(cut.status, 2);
  EXPECT_EQ(cut.err.rfind("dirscan: D: " + set + "::cut.img.xz: ", 0), 0u) << cut.err;

  // The whole archive as a collection: every image in archive order, the rest named.
  support::Command command;
  command.argv = {DIRSCAN_BINARY, "--images", "D:\\*.*", set};
  command.env = {"PATH=/usr/bin:/bin", "LC_ALL=C"};
  command.timeout_seconds = 60;
  support::RunResult all = support::run_program(command);
  ASSERT_EQ(all.problem(), "");
  std::string expected;
  for (const auto &[member, bare] :
       std::vector<std::pair<std::string, std::string>>{{"floppy.img.gz", floppy.out},
                                                        {"large.img.xz", large.out},
                                                        {"disc.iso.zst", cd.out},
                                                        {"twice.img.gz.gz", floppy.out}})
    for (const std::string &line : support::split_lines(bare, '\n'))
      expected += set + "::" + member + "::" + line + "\n";
  EXPECT_EQ(support::escape_lines(all.out), support::escape_lines(expected));
  const std::string named[] = {"inner.zip: an archive inside an archive: not searched",
                               "inner.tgz: an archive inside an archive: not searched",
                               "cut.img.xz: "};
  for (const std::string &n : named)
    EXPECT_NE(all.err.find("dirscan: " + set + "::" + n), std::string::npos) << all.err;
  EXPECT_EQ(all.err.find("NOTES"), std::string::npos) << all.err;
  EXPECT_EQ(all.status, 2);
}

// JSON names an archive and its member apart, as a collection's objects do, also the member
// taken when none was named; a bare or compressed image as it was given.
TEST(PackedImage, JsonNamesTheArchiveAndTheMemberApart) {
  TempDir temp;
  Images images = make_images(temp);
  sh("cd '" + temp.path() + "' && bsdtar --format zip -cf set.zip floppy.img && " +
     "gzip -c floppy.img > floppy.img.gz");
  const std::string set = temp.file("set.zip"), gz = temp.file("floppy.img.gz");
  const struct {
    std::string value, fields;
  } cases[] = {
      {set + "::floppy.img", "\"image\":\"" + set + "\",\"member\":\"floppy.img\",\"image_path\""},
      // Given without a member, the image taken is the first inside: named all the same.
      {set, "\"image\":\"" + set + "\",\"member\":\"floppy.img\",\"image_path\""},
      {gz, "\"image\":\"" + gz + "\",\"image_path\""},
      {images.floppy, "\"image\":\"" + images.floppy + "\",\"image_path\""},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.value);
    support::RunResult run =
        fat_test::run_dirscan({{'D', c.value}}, {"--json", "D:\\README.TXT"}, "/");
    ASSERT_EQ(fat_test::run_problem(run), "");
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find(c.fields), std::string::npos) << run.out;
  }
}

TEST(PackedImage, DamagedPackingIsNamedNeverACrash) {
  TempDir temp;
  Images images = make_images(temp);
  sh("cd '" + temp.path() + "' && gzip -c floppy.img > f.gz && xz -c disc.iso > d.xz && " +
     "bsdtar --format zip -cf f.zip floppy.img && bsdtar --format 7zip -cf f.7z floppy.img");
  struct Case {
    const char *file;
    uint64_t keep;  // bytes kept from the start; 0 keeps all and flips bytes inside instead
  };
  const Case cases[] = {{"f.gz", 100}, {"d.xz", 60}, {"f.zip", 200}, {"f.7z", 100},
                        {"f.gz", 0},   {"d.xz", 0},  {"f.zip", 0},   {"f.7z", 0}};
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.file) + (c.keep ? " cut" : " flipped"));
    std::string damaged = temp.file(std::string("damaged-") + c.file);
    fs::copy_file(temp.file(c.file), damaged, fs::copy_options::overwrite_existing);
    if (c.keep != 0) {
      fs::resize_file(damaged, c.keep);
    } else {
      std::string bytes = support::read_file(damaged);
      for (size_t i = bytes.size() / 3; i < bytes.size() / 3 + 32 && i < bytes.size(); i++)
        bytes[i] = static_cast<char>(~bytes[i]);
      std::ofstream(damaged, std::ios::binary | std::ios::trunc) << bytes;
    }
    support::RunResult run = run_on(damaged);
    ASSERT_EQ(fat_test::run_problem(run), "");
    // A damaged packing either fails to unpack, or unpacks to an image that the readers doubt
    // like any other: the run ends by itself and names each fault.
    EXPECT_TRUE(run.status == 0 || run.status == 2) << run.status;
    if (run.status == 2) {
      EXPECT_NE(run.err, "");
      EXPECT_EQ(run.err.rfind("dirscan: D:", 0), 0u) << run.err;
    }
  }
}

// The file the loader takes libarchive from, links followed; "" when it cannot be loaded here.
std::string archive_library_file() {
  void *handle = dlopen("libarchive.so.13", RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) return "";
  std::string file;
  link_map *map = nullptr;
  if (dlinfo(handle, RTLD_DI_LINKMAP, &map) == 0 && map != nullptr)
    file = fs::canonical(map->l_name);
  dlclose(handle);
  return file;
}

// Without libarchive the program still runs: bare FAT and CD images list as they do with it,
// and a packed image is refused with the name of what is missing.
TEST(PackedImage, WithoutTheLibraryOnlyPackedImagesAreRefused) {
  TempDir temp;
  Images images = make_images(temp);
  sh("cd '" + temp.path() + "' && gzip -c floppy.img > floppy.img.gz");
  std::string library = archive_library_file();
  ASSERT_NE(library, "") << "libarchive.so.13 cannot be loaded here";
  // In a mount namespace of its own the library's file is empty, which the loader refuses as it
  // refuses a library that is not there.
  auto without_library = [&](const std::vector<std::string> &program, const std::string &drive) {
    support::Command command;
    command.argv = {"unshare", "--mount", "--map-root-user",
                    "/bin/sh", "-c",      "mount --bind /dev/null \"$0\" && exec \"$@\"",
                    library};
    command.argv.insert(command.argv.end(), program.begin(), program.end());
    command.env = {"PATH=/usr/sbin:/usr/bin:/sbin:/bin", "LC_ALL=C", "DIRSCAN_DRIVE_D=" + drive};
    command.timeout_seconds = 20;
    return support::run_program(command);
  };
  support::RunResult probe = without_library({"/bin/true"}, "");
  if (!probe.exited || probe.status != 0)
    GTEST_SKIP() << "no mount namespace can be made here: " << probe.err << probe.failure;

  for (const std::string &image : {images.floppy, images.cd}) {
    SCOPED_TRACE(image);
    support::RunResult with = run_on(image);
    support::RunResult without = without_library({DIRSCAN_BINARY, "D:\\*.*"}, image);
    ASSERT_EQ(fat_test::run_problem(without), "");
    EXPECT_EQ(without.out, with.out);
    EXPECT_EQ(without.err, "");
    EXPECT_EQ(without.status, 0);
  }
  std::string packed = temp.file("floppy.img.gz");
  support::RunResult refused = without_library({DIRSCAN_BINARY, "D:\\*.*"}, packed);
  ASSERT_EQ(fat_test::run_problem(refused), "");
  EXPECT_EQ(refused.out, "");
  EXPECT_EQ(refused.err,
            "dirscan: D: " + packed + ": cannot unpack: libarchive13 is not installed\n");
  EXPECT_EQ(refused.status, 2);
  // With the library the same file lists as the floppy does.
  EXPECT_EQ(run_on(packed).out, run_on(images.floppy).out);
}

// Where the address space is too small to load the library (ulimit -v; it pulls in large ones),
// that is what is said, not that it is missing; a bare image still lists.
TEST(PackedImage, TooLittleAddressSpaceForTheLibraryIsNamedAsSuch) {
#ifdef __SANITIZE_ADDRESS__
  GTEST_SKIP() << "the sanitizers reserve terabytes of address space before the program starts";
#endif
  TempDir temp;
  Images images = make_images(temp);
  sh("cd '" + temp.path() + "' && gzip -c floppy.img > floppy.img.gz");
  const std::string packed = temp.file("floppy.img.gz");
  auto limited = [&](const std::string &drive) {
    support::Command command;
    command.argv = {DIRSCAN_BINARY, "D:\\*.*"};
    command.env = {"PATH=/usr/bin:/bin", "LC_ALL=C", "DIRSCAN_DRIVE_D=" + drive};
    command.limits = {{RLIMIT_AS, 24ul << 20}};
    return support::run_program(command);
  };
  support::RunResult bare = limited(images.floppy);
  ASSERT_EQ(fat_test::run_problem(bare), "");
  EXPECT_EQ(bare.out, run_on(images.floppy).out);
  support::RunResult run = limited(packed);
  ASSERT_EQ(fat_test::run_problem(run), "");
  // Here the library pulls in more than 24 MiB of others (libxml2, ICU's data) and cannot
  // load; where it fits after all, the image lists as the bare one.
  if (run.status == 0) {
    EXPECT_EQ(run.out, bare.out);
  } else {
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.err.rfind(
                  "dirscan: D: " + packed + ": cannot unpack: no memory to load libarchive13 (", 0),
              0u)
        << run.err;
  }
}

// The peak memory of a run, from the kernel's own count of its largest resident set.
long peak_kib(const std::string &drive_value, const std::string &tmpdir) {
  support::Command command;
  command.argv = {DIRSCAN_BINARY, "D:\\*.*"};
  command.env = {"DIRSCAN_DRIVE_D=" + drive_value, "TMPDIR=" + tmpdir};
  command.timeout_seconds = 120;
  const support::RunResult run = support::run_program(command);
  if (!run.problem().empty() || !run.exited || run.status != 0) return -1;
  return run.max_rss_kib;
}

// Where an unpacked image is held: in memory up to the bound, on disk past it. A collection
// lowers the bound so that its searches side by side share it; a floppy stays in memory.
TEST(PackedImage, TheMemoryBoundDecidesWhereAnImageIsHeld) {
  TempDir temp;
  support::FatImage middle(temp.file("middle.img"));
  middle.format(12, 4096);
  Images images = make_images(temp);
  sh("cd '" + temp.path() + "' && gzip -c floppy.img > floppy.img.gz && " +
     "gzip -c middle.img > middle.img.gz");
  std::string why;
  ASSERT_TRUE(host::load_unpacker(why)) << why;
  struct Case {
    uint64_t bound;
    const char *packed;
    bool in_memory;
  };
  const Case cases[] = {
      {uint64_t{16} << 20, "floppy.img.gz", true},
      {uint64_t{16} << 20, "middle.img.gz", true},
      {uint64_t{2} << 20, "floppy.img.gz", true},
      {uint64_t{2} << 20, "middle.img.gz", false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.packed) + " within " + std::to_string(c.bound >> 20) + " MiB");
    host::bound_unpacked_in_memory(c.bound);
    int fd = open(temp.file(c.packed).c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    std::string held;
    uint64_t got = 0;
    bool unpacked = host::each_packed_image(
        fd, "",
        [&](const std::string &, int image, uint64_t size) {
          char target[256] = {};
          std::string link = "/proc/self/fd/" + std::to_string(image);
          ssize_t length = readlink(link.c_str(), target, sizeof target - 1);
          held = length > 0 ? std::string(target, size_t(length)) : "";
          got = size;
          return true;
        },
        why);
    close(fd);
    ASSERT_TRUE(unpacked) << why;
    EXPECT_EQ(got, fs::file_size(temp.file(std::string(c.packed, strlen(c.packed) - 3))));
    EXPECT_EQ(held.rfind("/memfd:", 0) == 0, c.in_memory) << held;
  }
  host::bound_unpacked_in_memory(uint64_t{16} << 20);
}

TEST(PackedImage, LargeImagesSpillToDiskWithinBoundedMemoryAndLeaveNothing) {
  TempDir temp;
  Images images = make_images(temp);
  // 256 MiB of image: a CD image padded with zeros behind its file system.
  std::string big = temp.file("big.iso");
  fs::copy_file(images.cd, big);
  fs::resize_file(big, uint64_t{256} << 20);
  sh("cd '" + temp.path() + "' && gzip -1 -c big.iso > big.iso.gz && rm big.iso");
  std::string tmpdir = temp.file("tmp");
  fs::create_directory(tmpdir);
  long kib = peak_kib(temp.file("big.iso.gz"), tmpdir);
  ASSERT_GT(kib, 0) << "the run on big.iso.gz failed";
  EXPECT_LT(kib, 64 * 1024);
  EXPECT_TRUE(fs::is_empty(tmpdir));

  // Ended by a signal halfway through unpacking, it leaves nothing behind either.
  support::Command command;
  command.argv = {DIRSCAN_BINARY, "D:\\*.*"};
  command.env = {"DIRSCAN_DRIVE_D=" + temp.file("big.iso.gz"), "TMPDIR=" + tmpdir};
  for (int signal_number : {SIGTERM, SIGKILL}) {
    SCOPED_TRACE(strsignal(signal_number));
    std::string why;
    pid_t pid = support::start(command, support::kNull, support::kNull, support::kNull, why);
    ASSERT_GT(pid, 0) << why;
    usleep(100 * 1000);
    kill(pid, signal_number);
    support::Ending ending = support::wait_for(pid, 20);
    EXPECT_FALSE(ending.timed_out);
    EXPECT_TRUE(fs::is_empty(tmpdir));
  }
}

}  // namespace
