// The long-name find first over a host folder, called as the walk calls it: the mask of
// attributes an entry may have and the attributes it must have, as DOS 7's find first takes
// them (CL and CH).
#include <gtest/gtest.h>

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

}  // namespace
