// The long-name services over a host folder, called as the walk calls them: find first with
// the mask of attributes an entry may have and the attributes it must have, as DOS 7's find
// first takes them (CL and CH); a change of directory by each name a subdirectory answers to.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "platform/host/machine/drive_table.h"
#include "platform/platform.h"
#include "tests/support/files.h"

namespace {

struct Case {
  const char *pattern;
  u8 mask, required;
  std::vector<std::string> names;  // in the order found
};

TEST(LongFindFirst, RequiredAttributes) {
  support::TempDir dir;
  support::make_dir(dir.file("Program Files"));
  support::make_dir(dir.file("SUB"));
  support::make_file(dir.file("a.txt"));
  support::make_file(dir.file("Long name.txt"));
  // Hidden and system entries, files and directories: the mask decides which come.
  support::make_dir(dir.file(".hdir"));
  support::make_file(dir.file(".hidden"));
  ASSERT_EQ(symlink(dir.file("SUB").c_str(), dir.file("Linked").c_str()), 0);
  ASSERT_EQ(mkfifo(dir.file("pipe").c_str(), 0600), 0);
  std::string variable = "DIRSCAN_DRIVE_C=" + dir.path();
  const char *environment[] = {variable.c_str(), nullptr};
  host::start_drives(environment, "/");
  ASSERT_EQ(dos_long_change_directory(reinterpret_cast<const u8 *>("C:\\SUB")), DOS_OK);

  const Case cases[] = {
      {"C:\\*", DIRECTORY, 0, {"Program Files", "SUB", "a.txt", "Long name.txt"}},
      {"C:\\*", DIRECTORY, DIRECTORY, {"Program Files", "SUB"}},
      {"C:\\*.txt", 0xFF, DIRECTORY, {}},
      {"C:\\*", DIRECTORY, ARCHIVE, {"a.txt", "Long name.txt"}},
      {"C:\\S*", DIRECTORY, DIRECTORY, {"SUB"}},
      // Without the directory bit in the mask no directory comes, whatever is required.
      {"C:\\*", 0, DIRECTORY, {}},
      // The current directory's own entries, "." and "..", are directories too.
      {"*", DIRECTORY, DIRECTORY, {".", ".."}},
      {".", DIRECTORY, DIRECTORY, {"SUB"}},
      {".", DIRECTORY, ARCHIVE, {}},
      // Directories first, each kind in the order of the 8.3 names (HDIR~1, LINKED, PROGRA~1,
      // SUB; A.TXT, HIDDEN~1, LONGNA~1.TXT, PIPE).
      {"C:\\*",
       0xFF,
       0,
       {".hdir", "Linked", "Program Files", "SUB", "a.txt", ".hidden", "Long name.txt", "pipe"}},
      {"C:\\*", 0, 0, {"a.txt", "Long name.txt"}},
      {"C:\\*", HIDDEN, 0, {"a.txt", ".hidden", "Long name.txt"}},
      {"C:\\*", SYSTEM, 0, {"a.txt", "Long name.txt", "pipe"}},
      {"C:\\*", HIDDEN | DIRECTORY, DIRECTORY, {".hdir", "Program Files", "SUB"}},
      {"C:\\*", SYSTEM | DIRECTORY, DIRECTORY, {"Linked", "Program Files", "SUB"}},
      {"C:\\*", 0xFF, HIDDEN, {".hdir", ".hidden"}},
      {"C:\\*", 0xFF, SYSTEM, {"Linked", "pipe"}},
      {"C:\\*", HIDDEN | SYSTEM | DIRECTORY, HIDDEN | DIRECTORY, {".hdir"}},
      {"C:\\*", HIDDEN | SYSTEM, SYSTEM, {"pipe"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.pattern) + " mask " + std::to_string(c.mask) + " required " +
                 std::to_string(c.required));
    LONGFINDDATA record;
    u16 handle;
    std::vector<std::string> found;
    u16 result = dos_long_find_first(reinterpret_cast<const u8 *>(c.pattern), c.mask, c.required,
                                     &record, &handle);
    while (result == DOS_OK) {
      found.push_back(reinterpret_cast<const char *>(record.LONGNAME));
      EXPECT_EQ(record.ATTRIBUTES & c.required, c.required) << found.back();
      result = dos_long_find_next(handle, &record);
    }
    dos_long_find_close(handle);
    EXPECT_EQ(result, DOS_NO_MORE_FILES);
    EXPECT_EQ(found, c.names);
  }
}

const u8 *text(const std::string &s) { return reinterpret_cast<const u8 *>(s.c_str()); }

// Every record of a long-name search: long name and 8.3 name.
std::vector<std::pair<std::string, std::string>> search(const std::string &pattern, u8 mask) {
  std::vector<std::pair<std::string, std::string>> found;
  LONGFINDDATA record;
  u16 handle;
  u16 result = dos_long_find_first(text(pattern), mask, 0, &record, &handle);
  while (result == DOS_OK) {
    found.emplace_back(reinterpret_cast<const char *>(record.LONGNAME),
                       reinterpret_cast<const char *>(record.SHORTNAME));
    result = dos_long_find_next(handle, &record);
  }
  dos_long_find_close(handle);
  EXPECT_EQ(result, DOS_NO_MORE_FILES) << pattern;
  return found;
}

// The drive started both ways a folder's names can come: judged by the thread that lists the
// folder (long-name mode), or worked out when a search asks (the DOS mode's listings).
void start(const support::TempDir &dir, bool long_names) {
  std::string variable = "DIRSCAN_DRIVE_C=" + dir.path();
  const char *environment[] = {variable.c_str(), nullptr};
  ASSERT_EQ(host::start_drives(environment, "/", long_names), DOS_OK);
}

// Host names of every length up to 40 bytes, ASCII or not, some with a backslash (which keeps
// its alias): what a search gives for them and which patterns take them is the same whether
// the lister judged the names or not.
TEST(LongFindFirst, NamesJudgedWhileListedAsWhenAsked) {
  support::TempDir dir;
  std::vector<std::string> names;
  for (size_t length = 1; length <= 40; length++) {
    std::string plain(length, 'a');
    plain[length - 1] = 'B';
    names.push_back(plain);
    std::string accented = plain;
    accented.replace(length / 2, 1, "\xC3\xA9");  // an e with an acute accent
    names.push_back(accented);
    // A character the code page lacks, so that no alias takes the patterns its long name does.
    names.push_back("\xC4\x81" + plain.substr(1));
    std::string ending = plain;
    ending.replace(length - 1, 1, "\xC3\xA9");
    names.push_back(ending);
    std::string slashed = plain;
    slashed[length > length % 3 ? length - 1 - length % 3 : 0] = '\\';  // the last place too
    names.push_back(slashed);
  }
  // Names that are their 8.3 name but for case, or only nearly: one that an earlier name of the
  // same 8.3 name leaves an alias, and names whose last dot the 8.3 name drops.
  for (const char *name : {"abc", "ABC", "Readme.txt", "README.TXT", "h.", "x.y.", "e.", "E"})
    names.push_back(name);
  for (const std::string &name : names) support::make_file(dir.file(name));
  for (const char *pattern :
       {"C:\\*", "C:\\?", "C:\\??", "C:\\?A*B", "C:\\*~1", "C:\\*\xC3\x89*", "C:\\A*B", "C:\\ABC",
        "C:\\README.TXT", "C:\\H", "C:\\X.Y", "C:\\E", "C:\\E.", "C:\\*.TXT"}) {
    SCOPED_TRACE(pattern);
    start(dir, false);
    auto asked = search(pattern, ARCHIVE);
    start(dir, true);
    auto judged = search(pattern, ARCHIVE);
    EXPECT_EQ(judged, asked);
    if (std::strcmp(pattern, "C:\\*") != 0) continue;
    EXPECT_EQ(judged.size(), std::set<std::string>(names.begin(), names.end()).size());
    for (const auto &[long_name, short_name] : judged) {
      // A name with a backslash is never its own long name.
      EXPECT_EQ(long_name.find('\\'), std::string::npos) << short_name;
    }
  }
}

// A subdirectory is entered by its long name byte for byte, by its long name with case
// ignored and by its alias, in a folder short enough to be scanned and in one long enough to
// be indexed; the current directory then reads as its long name.
TEST(LongChangeDirectory, EverySubdirectoryByEachOfItsNames) {
  for (size_t extra : {0, 90}) {
    for (bool long_names : {false, true}) {
      SCOPED_TRACE("folders " + std::to_string(extra) + (long_names ? ", judged" : ", asked"));
      support::TempDir dir;
      std::vector<std::string> subdirectories = {
          "Program Files", "SUB", "Mixed.Case", "\xC3\x84rger", "a\\b", "x.y.z", "lower"};
      for (size_t i = 0; i < extra; i++) subdirectories.push_back("Folder " + std::to_string(i));
      for (const std::string &name : subdirectories) support::make_dir(dir.file(name));
      support::make_file(dir.file("Program Files.txt"));
      start(dir, long_names);
      auto found = search("C:\\*", DIRECTORY);
      ASSERT_EQ(found.size(), subdirectories.size() + 1);
      for (const auto &[long_name, short_name] : found) {
        if (long_name == "Program Files.txt") continue;
        std::string upper = long_name;
        for (char &c : upper)
          if (c >= 'a' && c <= 'z') c = char(c - 0x20);
        std::vector<std::string> names = {long_name, upper};
        // An alias is given in UTF-8; the record holds its code-page bytes.
        bool ascii = true;
        for (char c : short_name) ascii &= uint8_t(c) < 0x80;
        if (ascii) names.push_back(short_name);
        for (const std::string &given : names) {
          SCOPED_TRACE(given);
          ASSERT_EQ(dos_long_change_directory(text("C:\\")), DOS_OK);
          ASSERT_EQ(dos_long_change_directory(text("C:\\" + given)), DOS_OK);
          u8 area[LONGPATHBYTES];
          ASSERT_EQ(dos_long_get_current_directory(0, area), DOS_OK);
          EXPECT_EQ(reinterpret_cast<const char *>(area), long_name);
        }
      }
      EXPECT_NE(dos_long_change_directory(text("C:\\Program Files.txt")), DOS_OK);
      // Names that only begin a subdirectory's name, or only end it.
      for (const char *none : {"C:\\Nowhere", "C:\\Program", "C:\\SU", "C:\\Files"})
        EXPECT_NE(dos_long_change_directory(text(none)), DOS_OK) << none;
    }
  }
}

}  // namespace
