// The emulator's own answers that differ, by measurement, from a real DOS disk and from our
// host layer, and only those: taken out of both programs' lines before they are compared, so
// that every other byte is held to be the same.
#pragma once
#include <string>
#include <vector>

#include "tests/dos/dosbox_session.h"

namespace dos_test {

// How many lines each rule took out, and how many comparisons agreed only once alias numbers
// were made neutral: a session's report of what it had to normalise.
struct Tally {
  int root_dot_entries = 0;
  int invented_labels = 0;
  int trailing_dots = 0;
  int image_labels = 0;
  int alias_numberings = 0;
};

struct Drive {
  char letter = 'C';
  Medium medium = Medium::kFolder;
  std::string label;  // an image's volume label, "" for none
};

// DOSBox's lines made comparable:
// - a host folder's root lists "." and ".." (X:\. and X:\..), which a real root has not;
// - a host folder has an invented label X_DRIVE, listed in its root as X:\X_DRIVE;
// - an image gives a file without an extension a trailing dot (D:\SUB\README.).
std::string normalise_dos_lines(const std::string &out, const std::vector<Drive> &drives,
                                Tally *tally = nullptr);

// The Linux program's lines for the same drives: a FAT image's label, listed in its root, goes,
// since DOSBox never returns one there (it does on a CD-ROM image).
std::string normalise_linux_lines(const std::string &out, const std::vector<Drive> &drives,
                                  Tally *tally = nullptr);

// On host folders DOSBox numbers aliases in readdir order, so ~N of a line on a folder drive
// reads ~# (both sides).
std::string neutral_alias_numbers(const std::string &out, const std::vector<Drive> &drives);

struct Comparable {
  std::string dos, linux;
};
// Both sides normalised as above; alias numbers are made neutral only when the lines do not
// agree without it, and TALLY counts each rule that fired.
Comparable comparable(const std::string &dos_out, const std::string &linux_out,
                      const std::vector<Drive> &drives, Tally *tally);

// "root . and .. (DOS) 3, ..." for the rules that fired; "nothing" when none did.
std::string describe(const Tally &tally);

// Standard error as the Linux program ends its lines, with LF.
std::string lf_line_ends(const std::string &text);

}  // namespace dos_test
