// The end-to-end cases: one table of plain data, each row a command line, the drives it sees
// and exactly what a user must get back. The Linux runner (e2e_test.cpp) runs every row on every
// kind it names; the DOS build's runner runs the same rows under DOSBox.
//
// How another runner uses it:
//   for (const e2e::Case &c : e2e::cases())
//     for (e2e::Kind kind : e2e::kEveryKind)
//       if (c.dos_kinds & kind) { ... }     // or c.kinds for the Linux program
//    (a runner skips the kinds it cannot mount: DOSBox takes the FAT12 floppy, kImage)
// 1. Build c.tree, and each of c.more_drives' trees, as the kind (build_folder or build_image
//    of fixtures.h; link fixtures.cpp, process.cpp and cases.cpp).
// 2. Make c.tree drive C: and each more_drives entry its letter; every other letter stays
//    unmapped. Start in the DOS directory c.start_dir of C: ("" or null: its root).
// 3. Run the program with the command tail built from c.args: each argument joined by one
//    blank, one holding a blank or a tab, or empty, enclosed in double quotes (single quotes
//    when it holds a double quote). Where c.dos_tail is set, a DOS runner types that tail
//    instead (it can say what argv cannot, such as a tail of blanks only).
// 4. Compare standard output with c.out byte for byte (CR LF and order included), the exit
//    status (the errorlevel) with c.status, and, where standard error can be captured, with
//    c.err as c.err_match says.
#pragma once
#include <string>
#include <vector>

#include "tests/e2e/fixtures.h"

namespace e2e {

enum class ErrMatch {
  kExact,     // standard error is exactly err ("" for nothing at all)
  kContains,  // standard error holds err somewhere
};
// Message lines are written here ending in LF: each platform ends them its own way (DOS with
// CR LF, Linux with LF), so a runner compares standard error with every CR LF made LF. Standard
// output keeps CR LF on every platform: it is the program's own result.

struct DriveMapping {
  char letter = 'D';
  const Tree *tree = nullptr;
};

struct Case {
  const char *name = nullptr;          // a C identifier: it names the test
  std::vector<std::string> args = {};  // the arguments after the program's name
  const Tree *tree = nullptr;          // drive C:
  std::vector<DriveMapping> more_drives = {};
  // The directory of C: the run starts in, DOS form without drive or leading backslash.
  // null: C: is simply the folder the program is started in (on an image: mapped, its root);
  // otherwise C: is mapped explicitly and the run starts in this directory of it ("" = root).
  // Only a folder can start below its root.
  const char *start_dir = nullptr;
  const char *out = "";  // standard output, exactly
  int status = 0;        // exit status
  const char *err = "";
  // What DIRSCAN.COM says instead, where only the Linux program has advice to add; null: err.
  const char *dos_err = nullptr;
  ErrMatch err_match = ErrMatch::kExact;
  unsigned kinds = kAllKinds;  // the volume kinds the Linux program is held to it on
  // The kinds on which the DOS build under DOSBox must print the same bytes; DOS can start
  // below the root of an image too, so this is not a part of kinds. A kind is left out where
  // the emulator's own services answer otherwise than a real DOS and our host layer, as
  // measured: a mounted host folder lists . and .. and a volume label (C_DRIVE) in its root,
  // numbers aliases in readdir order, takes no notice of dot names, links or permissions and
  // fails *.* beyond 75 characters of path; a FAT image gives files without an extension a
  // trailing dot, never returns its label, drops blanks from paths, keeps a trailing dot and
  // wildcards in a changed-into directory, and cannot enter hidden or system directories.
  unsigned dos_kinds = kAllKinds;
  const char *dos_tail = nullptr;  // for a DOS runner: the exact tail to type instead of args
};

// Every case, in a stable order.
const std::vector<Case> &cases();

}  // namespace e2e
