// CD-ROM images of trees deeper than ISO 9660 allows, whose deep directories the mastering tool
// moved into a directory of its own, leaving a placeholder that links to each at its place.
// With long names the tree is the one the user made: the moved directories stand at their
// places, as the xorriso and bsdtar listings of the image show them. The ISO walk shows the
// tree as stored. Damaged links are named or ignored, and no file is lost to them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/fat/fat_run.h"
#include "tests/iso/cd_image_builder.h"
#include "tests/support/escape.h"
#include "tests/support/fat_image.h"
#include "tests/support/files.h"
#include "tests/support/process.h"

namespace {

using iso_test::Item;
using support::TempDir;

// Two trees ten levels deep, each moved at the eighth into directories of one name.
const char kA[] = "a/b/c/d/e/f/g";
const char kX[] = "x/b/c/d/e/f/g";
const std::vector<Item> kTree = {
    {.path = "top.txt", .content = "top"},
    {.path = "a/b/c/d/e/f/g/Deep Folder/i/j", .directory = true},
    {.path = "a/b/c/d/e/f/g/Deep Folder/i/mid.txt", .content = "mid"},
    {.path = "a/b/c/d/e/f/g/Deep Folder/i/j/deep.txt", .content = "deep"},
    {.path = "x/b/c/d/e/f/g/Deep Folder/i/j", .directory = true},
    {.path = "x/b/c/d/e/f/g/Deep Folder/i/j/other.txt", .content = "other"},
};

// A path of the tree and whether it is a directory's.
struct Path {
  std::string path;
  bool directory;
};

// Every path kTree makes, its directories' parents included.
std::vector<Path> tree_paths() {
  std::vector<Path> out;
  auto add = [&](const std::string &path, bool directory) {
    for (const Path &p : out)
      if (p.path == path) return;
    out.push_back({path, directory});
  };
  for (const Item &item : kTree) {
    for (size_t slash = item.path.find('/'); slash != std::string::npos;
         slash = item.path.find('/', slash + 1))
      add(item.path.substr(0, slash), true);
    add(item.path, item.directory);
  }
  return out;
}

// The moved part of one tree, below PREFIX: "Deep Folder" and what it holds.
std::vector<Path> moved_part(const std::string &tree, const std::string &prefix) {
  std::vector<Path> out;
  for (const Path &p : tree_paths())
    if (p.path.rfind(tree + "/Deep Folder", 0) == 0)
      out.push_back({prefix + p.path.substr(tree.size() + 1), p.directory});
  return out;
}

// The lines of a walk of D:\*.* that lists PATHS below the label LABEL, sorted: each directory
// with its "." and "..".
std::vector<std::string> walk_lines(const std::vector<Path> &paths, const std::string &label) {
  std::vector<std::string> out = {"D:\\" + label};
  for (const Path &p : paths) {
    std::string dos = "D:\\" + p.path;
    std::replace(dos.begin(), dos.end(), '/', '\\');
    out.push_back(dos);
    if (p.directory) {
      out.push_back(dos + "\\.");
      out.push_back(dos + "\\..");
    }
  }
  std::sort(out.begin(), out.end());
  return out;
}

std::vector<std::string> sorted_lines(const std::string &out) {
  std::vector<std::string> lines = support::split_lines(out, '\n');
  for (std::string &line : lines)
    if (!line.empty() && line.back() == '\r') line.pop_back();
  std::sort(lines.begin(), lines.end());
  return lines;
}

// The paths xorriso finds in IMAGE, as D: paths, sorted.
std::vector<std::string> witness_paths(const std::string &image) {
  std::string listing = support::run_tool({"xorriso", "-indev", image, "-find", "/"});
  std::vector<std::string> out;
  for (std::string line : support::split_lines(listing, '\n')) {
    if (line.size() >= 2 && line.front() == '\'' && line.back() == '\'')
      line = line.substr(1, line.size() - 2);
    if (line == "/" || line.empty()) continue;
    std::replace(line.begin(), line.end(), '/', '\\');
    out.push_back("D:" + line);
  }
  std::sort(out.begin(), out.end());
  return out;
}

// The lines of a walk that name no "." or "..", nor the label.
std::vector<std::string> paths_only(const std::vector<std::string> &lines,
                                    const std::string &label) {
  std::vector<std::string> out;
  for (const std::string &line : lines) {
    const bool dots =
        line.size() >= 2 && (line.compare(line.size() - 2, 2, "\\.") == 0 ||
                             (line.size() >= 3 && line.compare(line.size() - 3, 3, "\\..") == 0));
    if (!dots && line != "D:\\" + label) out.push_back(line);
  }
  return out;
}

TEST(CdRelocated, MovedDirectoriesStandWhereTheyWereMadeInLongNameMode) {
  struct Case {
    const char *what;
    const char *tool;
    std::vector<std::string> options;
    const char *holder_iso;   // the ISO name of the directory of moved directories
    bool holder_shown;        // whether it is listed with long names (empty, as xorriso has it)
    const char *placeholder;  // the placeholder's ISO name in the ISO walk
  };
  const Case cases[] = {
      {"genisoimage, Rock Ridge", "genisoimage", {"-R"}, "RR_MOVED", true, "DEEP_FOL"},
      {"genisoimage, Rock Ridge and Joliet",
       "genisoimage",
       {"-J", "-R"},
       "RR_MOVED",
       true,
       "DEEP_FOL"},
      {"xorriso, moved into rr_moved",
       "xorriso",
       {"-R", "-rr_reloc_dir", "rr_moved"},
       "RR_MOVED",
       false,
       "DEEP_FOL"},
      {"xorriso, moved into a hidden directory",
       "xorriso",
       {"-R", "-hide-rr-moved"},
       "_RR_MOVE",
       false,
       "DEEP_FOL"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    TempDir temp;
    const std::string image = temp.file("deep.iso");
    ASSERT_EQ(iso_test::build_cd_image(kTree, image, "RELOC", c.options, c.tool), "");

    support::RunResult lfn = fat_test::run_dirscan({{'D', image}}, {"--lfn", "D:\\*.*"}, "/");
    ASSERT_EQ(fat_test::run_problem(lfn), "");
    std::vector<Path> expected = tree_paths();
    if (c.holder_shown) expected.push_back({"rr_moved", true});
    const std::vector<std::string> lines = sorted_lines(lfn.out);
    EXPECT_EQ(lines, walk_lines(expected, "RELOC"));
    EXPECT_EQ(paths_only(lines, "RELOC"), witness_paths(image));
    EXPECT_EQ(lfn.err, "");
    EXPECT_EQ(lfn.status, 0);

    // The ISO walk: the placeholder is a file, the moved directories are in their holder.
    support::RunResult iso = fat_test::run_dirscan({{'D', image}}, {"D:\\*.*"}, "/");
    ASSERT_EQ(fat_test::run_problem(iso), "");
    const std::vector<std::string> stored = sorted_lines(iso.out);
    const std::string placeholder = std::string("D:\\A\\B\\C\\D\\E\\F\\G\\") + c.placeholder;
    EXPECT_NE(std::find(stored.begin(), stored.end(), placeholder), stored.end());
    EXPECT_EQ(std::find(stored.begin(), stored.end(), placeholder + "\\."), stored.end());
    for (const char *file : {"\\I\\J\\DEEP.TXT", "\\I\\J\\OTHER.TXT", "\\I\\MID.TXT"}) {
      auto found = std::find_if(stored.begin(), stored.end(), [&](const std::string &line) {
        return line.size() > std::strlen(file) &&
               line.compare(line.size() - std::strlen(file), std::strlen(file), file) == 0;
      });
      ASSERT_NE(found, stored.end()) << file;
      EXPECT_EQ(found->rfind(std::string("D:\\") + c.holder_iso + "\\", 0), 0u) << *found;
    }
    EXPECT_EQ(iso.err, "");
    EXPECT_EQ(iso.status, 0);
  }
}

// Finds SIGNATURE in the record REC of IMAGE; its offset in the image.
uint64_t entry_in(const std::string &image, const iso_test::Record &rec,
                  const std::string &signature) {
  std::string bytes = support::read_file(image).substr(rec.offset, rec.length);
  size_t at = bytes.find(signature);
  if (at == std::string::npos) throw std::runtime_error("no " + signature + " in " + rec.name);
  return rec.offset + at;
}

// Where the placeholder in the directory PATH of IMAGE links to.
uint32_t linked(const std::string &image, const std::string &path) {
  const iso_test::Record rec = iso_test::record_named(image, path, "DEEP_FOL");
  const std::string link =
      support::read_file(image).substr(entry_in(image, rec, std::string("CL\x0c\x01", 4)) + 4, 4);
  uint32_t extent = 0;
  for (int i = 3; i >= 0; i--) extent = extent << 8 | static_cast<uint8_t>(link[i]);
  return extent;
}

TEST(CdRelocated, DamagedLinksAreNamedOrIgnoredAndLoseNoFile) {
  const std::string a_dir = std::string(kA) + "/Deep Folder";
  const std::string a_dos = "D:\\a\\b\\c\\d\\e\\f\\g\\Deep Folder";
  const std::string x_dos = "D:\\x\\b\\c\\d\\e\\f\\g\\Deep Folder";
  // The tree with A's moved part in the holder and its placeholder a file.
  auto a_left_moved = [&] {
    std::vector<Path> paths;
    for (const Path &p : tree_paths())
      if (p.path.rfind(a_dir, 0) != 0) paths.push_back(p);
    paths.push_back({a_dir, false});
    paths.push_back({"rr_moved", true});
    for (const Path &p : moved_part(kA, "rr_moved/")) paths.push_back(p);
    return paths;
  };
  // The same with the placeholder a directory that cannot be entered.
  auto a_unentered = [&] {
    std::vector<Path> paths = a_left_moved();
    for (Path &p : paths)
      if (p.path == a_dir) p.directory = true;
    return paths;
  };
  const std::string a_fault = "dirscan: " + a_dos + ": read fault\n";
  enum Patch { kLinkTo, kNoLink, kNoMovedMark };
  enum Target { kOutside, kFile, kOwnDirectory, kRoot, kOtherMoved, kNone };
  struct Case {
    const char *what;
    Patch patch;
    Target target;
    std::vector<Path> paths;
    std::vector<std::string> without_dots;  // directories listed without "." and ".."
    std::string err;
    int status;
  };
  // A's placeholder shows X's moved directory, which X's own placeholder cannot show again;
  // A's moved directory, linked from nowhere, stays in the holder.
  const std::string x_dir = std::string(kX) + "/Deep Folder";
  std::vector<Path> x_twice;
  for (const Path &p : tree_paths())
    if (p.path.rfind(a_dir, 0) != 0 && p.path.rfind(x_dir + "/", 0) != 0) x_twice.push_back(p);
  for (const Path &p : moved_part(kX, std::string(kA) + "/")) x_twice.push_back(p);
  x_twice.push_back({"rr_moved", true});
  for (const Path &p : moved_part(kA, "rr_moved/")) x_twice.push_back(p);
  std::vector<Path> both_places = tree_paths();
  both_places.push_back({"rr_moved", true});
  both_places.push_back({"rr_moved/Deep Folder", true});
  const Case cases[] = {
      {"a link outside the image", kLinkTo, kOutside, a_left_moved(), {}, "", 0},
      {"a link to a file", kLinkTo, kFile, a_left_moved(), {}, "", 0},
      {"a link to the directory it stands in",
       kLinkTo,
       kOwnDirectory,
       a_unentered(),
       {a_dos},
       a_fault,
       2},
      {"a link to the root", kLinkTo, kRoot, a_unentered(), {a_dos}, a_fault, 2},
      {"a link to the other tree's moved directory",
       kLinkTo,
       kOtherMoved,
       x_twice,
       {x_dos},
       "dirscan: " + x_dos + ": read fault\n",
       2},
      {"no link from the placeholder", kNoLink, kNone, a_left_moved(), {}, "", 0},
      {"a moved directory not marked moved",
       kNoMovedMark,
       kNone,
       both_places,
       {"D:\\rr_moved\\Deep Folder"},
       "dirscan: D:\\rr_moved\\Deep Folder: read fault\n",
       2},
  };
  TempDir temp;
  const std::string clean = temp.file("clean.iso");
  ASSERT_EQ(iso_test::build_cd_image(kTree, clean, "RELOC", {"-R"}), "");
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const std::string image = temp.file("damaged.iso");
    support::make_file(image, support::read_file(clean));
    const iso_test::Record placeholder = iso_test::record_named(image, "A/B/C/D/E/F/G", "DEEP_FOL");
    const uint64_t link = entry_in(image, placeholder, std::string("CL\x0c\x01", 4));
    switch (c.patch) {
      case kLinkTo: {
        uint32_t to = 0;
        if (c.target == kOutside) to = 0x7FFFFFFF;
        if (c.target == kFile) to = iso_test::record_named(image, "", "TOP.TXT;1").extent;
        if (c.target == kOwnDirectory)
          to = iso_test::record_named(image, "A/B/C/D/E/F", "G").extent;
        if (c.target == kRoot) to = iso_test::records_of(image, "").front().extent;
        if (c.target == kOtherMoved) to = linked(image, "X/B/C/D/E/F/G");
        iso_test::write_both_endian(image, link + 4, to);
        break;
      }
      case kNoLink: support::patch(image, link, "XX"); break;
      case kNoMovedMark: {
        // A's moved directory, whichever name it got in the holder.
        const uint32_t moved = linked(image, "A/B/C/D/E/F/G");
        for (const iso_test::Record &rec : iso_test::records_of(image, "RR_MOVED"))
          if (rec.extent == moved)
            support::patch(image, entry_in(image, rec, std::string("RE\x04\x01", 4)), "XX");
        break;
      }
    }
    support::RunResult r = fat_test::run_dirscan({{'D', image}}, {"--lfn", "D:\\*.*"}, "/");
    ASSERT_EQ(fat_test::run_problem(r), "");
    std::vector<std::string> expected = walk_lines(c.paths, "RELOC");
    for (const std::string &dir : c.without_dots)
      expected.erase(std::remove_if(expected.begin(), expected.end(),
                                    [&](const std::string &line) {
                                      return line == dir + "\\." || line == dir + "\\..";
                                    }),
                     expected.end());
    EXPECT_EQ(sorted_lines(r.out), expected);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.status, c.status);
  }
}

}  // namespace
