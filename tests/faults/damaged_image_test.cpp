// Damaged images whose names lead the walk astray. DOS capitals every path, so a directory entry
// stored in small letters cannot be reached by its own name: change directory either fails or
// lands on its twin stored in capitals. Either way the walk names that directory once as not
// found and goes on; the twin is listed once, never a second time in the other's place.
#include <gtest/gtest.h>

#include "tests/support/escape.h"
#include "tests/support/fat_image.h"
#include "tests/support/process.h"

namespace faults {
namespace {

using support::FatImage;

TEST(DamagedImage, NameInSmallLettersIsNotListedAsAnotherDirectory) {
  struct Case {
    const char *what;
    const char *stored;  // the 11 name bytes OTHER's slot is given
    const char *out;
    const char *err;
  };
  const Case cases[] = {
      {"small letters with a twin in capitals", "mANY       ",
       "C:\\MANY\r\nC:\\mANY\r\nC:\\MANY\\.\r\nC:\\MANY\\..\r\nC:\\MANY\\IN.TXT\r\n",
       "dirscan: C:\\mANY: path not found\n"},
      {"small letters without a twin", "oTHER      ",
       "C:\\MANY\r\nC:\\oTHER\r\nC:\\MANY\\.\r\nC:\\MANY\\..\r\nC:\\MANY\\IN.TXT\r\n",
       "dirscan: C:\\oTHER: path not found\n"},
  };
  for (const support::ImageKind &k : support::kImageKinds) {
    SCOPED_TRACE(k.name);
    for (const Case &c : cases) {
      SCOPED_TRACE(c.what);
      support::TempDir temp;
      FatImage image(temp.file("disk.img"));
      image.format(k);
      image.mkdir("MANY");
      image.put("MANY/IN.TXT");
      image.mkdir("OTHER");
      image.put("OTHER/ELSE.TXT");
      support::patch(image.path(), image.find_slot(support::slot_name("OTHER")), c.stored);

      support::Command request;
      request.argv = {DIRSCAN_BINARY, "*.*"};
      request.env = {"PATH=/usr/bin:/bin", "DIRSCAN_DRIVE_C=" + image.path()};
      request.cwd = temp.path();
      support::RunResult r = support::run_program(request);
      ASSERT_TRUE(r.exited) << r.failure << " signal " << r.signal;
      EXPECT_EQ(r.out, c.out) << support::escape_lines(r.out);
      EXPECT_EQ(r.err, c.err);
      EXPECT_EQ(r.status, 2);
    }
  }
}

}  // namespace
}  // namespace faults
