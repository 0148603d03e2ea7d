// Host paths and JSON places of matches: each directory's part is made once and kept, so a
// walk that goes down, up and down again, a start path with "..", a drive given with trailing
// slashes and names of every byte must still give each match its own place. On folders the
// JSON stamp and size come from the entry itself: a link's target, a dangling link's own.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "tests/support/escape.h"
#include "tests/support/fat_image.h"
#include "tests/support/files.h"
#include "tests/support/process.h"

namespace {

using support::TempDir;

support::RunResult run(const std::vector<std::string> &args) {
  support::Command request;
  request.argv = {DIRSCAN_BINARY};
  request.argv.insert(request.argv.end(), args.begin(), args.end());
  request.env = {"PATH=/usr/bin:/bin", "LC_ALL=C", "TZ=UTC"};
  request.cwd = "/";
  return support::run_program(request);
}

std::vector<std::string> sorted_lines(const std::string &out, char end) {
  std::vector<std::string> lines = support::split_lines(out, end);
  std::sort(lines.begin(), lines.end());
  return lines;
}

// The odd names: every byte a host name can hold but '/' and '.', between two letters.
std::vector<std::string> odd_names() {
  std::vector<std::string> names;
  for (int b = 1; b < 256; b++)
    if (b != '/' && b != '.') names.push_back(std::string("n") + char(b) + "x");
  return names;
}

// F.TXT at four depths (each its own size), R.TXT only in the root, siblings to go up and
// down between.
const char *const tree_files[][2] = {
    {"F.TXT", "four"},
    {"R.TXT", ""},
    {"Alpha Dir/F.TXT", "1"},
    {"Alpha Dir/Beta/F.TXT", "22"},
    {"Alpha Dir/Beta/Gamma/Delta/F.TXT", "55555"},
    {"Zed/F.TXT", "333"},
};

void make_folder_tree(const std::string &root) {
  for (const char *d : {"", "/Alpha Dir", "/Alpha Dir/Beta", "/Alpha Dir/Beta/Gamma",
                        "/Alpha Dir/Beta/Gamma/Delta", "/Zed", "/odd"})
    ASSERT_EQ(mkdir((root + d).c_str(), 0755), 0) << d;
  for (const auto &f : tree_files) support::make_file(root + "/" + f[0], f[1]);
  for (const std::string &n : odd_names()) support::make_file(root + "/odd/" + n);
}

std::string make_image_tree(const std::string &path) {
  support::FatImage image(path);
  image.format(16, 16384);
  for (const char *d :
       {"Alpha Dir", "Alpha Dir/Beta", "Alpha Dir/Beta/Gamma", "Alpha Dir/Beta/Gamma/Delta", "Zed"})
    image.mkdir(d);
  for (const auto &f : tree_files) image.put(f[0], f[1]);
  return path;
}

struct PlaceCase {
  const char *name;
  std::vector<std::string> options;  // besides --host-paths --null
  const char *spec;
  std::vector<std::string> expected;  // below the drive's place
  bool odd = false;                   // and the odd names below odd/
};

TEST(HostPlaces, FolderMatchesKeepTheirOwnPlace) {
  const PlaceCase cases[] = {
      {"a match in the root only", {}, "C:\\R.TXT", {"/R.TXT"}},
      {"deep", {}, "C:\\ALPHAD~1\\BETA\\GAMMA\\*.TXT", {"/Alpha Dir/Beta/Gamma/Delta/F.TXT"}},
      {"down, up and down again",
       {},
       "C:\\F.TXT",
       {"/Alpha Dir/Beta/F.TXT", "/Alpha Dir/Beta/Gamma/Delta/F.TXT", "/Alpha Dir/F.TXT", "/F.TXT",
        "/Zed/F.TXT"}},
      {"the same with long names",
       {"--lfn"},
       "C:\\F.TXT",
       {"/Alpha Dir/Beta/F.TXT", "/Alpha Dir/Beta/Gamma/Delta/F.TXT", "/Alpha Dir/F.TXT", "/F.TXT",
        "/Zed/F.TXT"}},
      {"'..' in the start path",
       {},
       "C:\\ALPHAD~1\\BETA\\..\\F.TXT",
       {"/Alpha Dir/Beta/F.TXT", "/Alpha Dir/Beta/Gamma/Delta/F.TXT", "/Alpha Dir/F.TXT"}},
      {"'..' in a long start path",
       {"--lfn"},
       "C:\\Alpha Dir\\Beta\\Gamma\\..\\..\\Beta\\*.TXT",
       {"/Alpha Dir/Beta/F.TXT", "/Alpha Dir/Beta/Gamma/Delta/F.TXT"}},
      {"names of every byte", {}, "C:\\ODD\\*.*", {"/odd/.", "/odd/.."}, true},
      {"names of every byte, long", {"--lfn"}, "C:\\odd\\*", {"/odd/.", "/odd/.."}, true},
  };
  TempDir dir;
  std::string root = dir.file("tree");
  make_folder_tree(root);
  // The drive as given, with or without slashes at its end: the places never double them.
  for (const std::string &given : {root, root + "//"}) {
    for (const PlaceCase &c : cases) {
      SCOPED_TRACE(std::string(c.name) + ", drive " + given);
      std::vector<std::string> args = {"--drive", "C=" + given, "--host-paths", "--null"};
      args.insert(args.end(), c.options.begin(), c.options.end());
      args.push_back(c.spec);
      support::RunResult r = run(args);
      ASSERT_EQ(r.status, 0) << r.err;
      std::vector<std::string> expected;
      for (const std::string &e : c.expected) expected.push_back(root + e);
      if (c.odd)
        for (const std::string &n : odd_names()) expected.push_back(root + "/odd/" + n);
      std::sort(expected.begin(), expected.end());
      EXPECT_EQ(sorted_lines(r.out, '\0'), expected) << support::escape_bytes(r.out);
    }
  }
}

TEST(HostPlaces, ImageMatchesKeepTheirOwnPlace) {
  const PlaceCase cases[] = {
      {"a match in the root only", {}, "C:\\R.TXT", {"/R.TXT"}},
      {"down, up and down again, 8.3 names",
       {},
       "C:\\F.TXT",
       {"/ALPHAD~1/BETA/F.TXT", "/ALPHAD~1/BETA/GAMMA/DELTA/F.TXT", "/ALPHAD~1/F.TXT", "/F.TXT",
        "/ZED/F.TXT"}},
      {"down, up and down again, long names",
       {"--lfn"},
       "C:\\F.TXT",
       {"/Alpha Dir/Beta/F.TXT", "/Alpha Dir/Beta/Gamma/Delta/F.TXT", "/Alpha Dir/F.TXT", "/F.TXT",
        "/Zed/F.TXT"}},
      {"'..' in the start path, 8.3 names",
       {},
       "C:\\ALPHAD~1\\BETA\\GAMMA\\..\\*.TXT",
       {"/ALPHAD~1/BETA/F.TXT", "/ALPHAD~1/BETA/GAMMA/DELTA/F.TXT"}},
      {"'..' in the start path, long names",
       {"--lfn"},
       "C:\\Alpha Dir\\Beta\\..\\F.TXT",
       {"/Alpha Dir/Beta/F.TXT", "/Alpha Dir/Beta/Gamma/Delta/F.TXT", "/Alpha Dir/F.TXT"}},
  };
  TempDir dir;
  std::string image = make_image_tree(dir.file("disk.img"));
  for (const PlaceCase &c : cases) {
    SCOPED_TRACE(c.name);
    for (const char *form : {"--host-paths", "--json"}) {
      SCOPED_TRACE(form);
      std::vector<std::string> args = {"--drive", "C=" + image, form, "--null"};
      args.insert(args.end(), c.options.begin(), c.options.end());
      args.push_back(c.spec);
      support::RunResult r = run(args);
      ASSERT_EQ(r.status, 0) << r.err;
      std::vector<std::string> expected;
      for (const std::string &e : c.expected)
        expected.push_back(std::string(form) == "--json" ? e : image + "::" + e);
      std::sort(expected.begin(), expected.end());
      std::vector<std::string> lines = sorted_lines(r.out, '\0');
      if (std::string(form) == "--json") {
        static const std::regex inner("\"image_path\":\"([^\"]*)\"");
        for (std::string &line : lines) {
          std::smatch m;
          ASSERT_TRUE(std::regex_search(line, m, inner)) << line;
          line = m[1];
        }
        std::sort(lines.begin(), lines.end());
      }
      EXPECT_EQ(lines, expected) << support::escape_bytes(r.out);
    }
  }
}

void set_time(const std::string &path, time_t when, bool of_the_link) {
  struct timespec times[2] = {{when, 0}, {when, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, of_the_link ? AT_SYMLINK_NOFOLLOW : 0), 0)
      << path;
}

// Each object's size and stamp belong to the entry its host path names: the same name in other
// folders has another size, a link shows its target, a link that leads nowhere itself, a pipe
// is there with no size.
TEST(HostPlaces, JsonOnFoldersStatsTheEntryItself) {
  TempDir dir;
  std::string root = dir.file("tree");
  make_folder_tree(root);
  set_time(root + "/Zed/F.TXT", 981173106, false);  // 2001-02-03 04:05:06 UTC
  ASSERT_EQ(symlink("Zed/F.TXT", (root + "/LINK.TXT").c_str()), 0);
  ASSERT_EQ(symlink("nowhere", (root + "/DANGLE.TXT").c_str()), 0);
  set_time(root + "/DANGLE.TXT", 946782245, true);  // 2000-01-02 03:04:05 UTC
  ASSERT_EQ(mkfifo((root + "/PIPE.TXT").c_str(), 0644), 0);
  set_time(root + "/PIPE.TXT", 915152706, false);  // 1999-01-01 01:05:06 UTC
  struct Expected {
    const char *size, *date, *time;
  };
  const std::map<std::string, Expected> expected = {
      {"/F.TXT", {"4", nullptr, nullptr}},
      {"/R.TXT", {"0", nullptr, nullptr}},
      {"/Alpha Dir/F.TXT", {"1", nullptr, nullptr}},
      {"/Alpha Dir/Beta/F.TXT", {"2", nullptr, nullptr}},
      {"/Alpha Dir/Beta/Gamma/Delta/F.TXT", {"5", nullptr, nullptr}},
      {"/Zed/F.TXT", {"3", "2001-02-03", "04:05:06"}},
      {"/LINK.TXT", {"3", "2001-02-03", "04:05:06"}},
      {"/DANGLE.TXT", {"0", "2000-01-02", "03:04:05"}},
      {"/PIPE.TXT", {"0", "1999-01-01", "01:05:06"}},
  };
  for (bool long_names : {false, true}) {
    SCOPED_TRACE(long_names ? "--lfn" : "8.3 names");
    std::vector<std::string> args = {"--drive", "C=" + root, "--json"};
    if (long_names) args.push_back("--lfn");
    args.push_back("C:\\*.TXT");
    support::RunResult r = run(args);
    ASSERT_EQ(r.status, 0) << r.err;
    static const std::regex fields(
        "\"size\":([0-9]+),\"date\":\"([^\"]*)\",\"time\":\"([^\"]*)\",\"host_path\":\"([^\"]*)\"");
    std::map<std::string, Expected> seen;
    for (const std::string &line : sorted_lines(r.out, '\n')) {
      SCOPED_TRACE(line);
      std::smatch m;
      ASSERT_TRUE(std::regex_search(line, m, fields));
      std::string place = m[4];
      ASSERT_EQ(place.compare(0, root.size(), root), 0);
      place = place.substr(root.size());
      auto it = expected.find(place);
      ASSERT_NE(it, expected.end());
      EXPECT_EQ(m[1], it->second.size);
      if (it->second.date) {
        EXPECT_EQ(m[2], it->second.date);
        EXPECT_EQ(m[3], it->second.time);
      }
      seen.insert(*it);
    }
    EXPECT_EQ(seen.size(), expected.size()) << r.out;
  }
}

}  // namespace
