// The trees of the fault table, built with plain system calls so that they can hold what no
// archive or image can (links out of the tree, FIFOs, sockets, device nodes, any byte in a
// name), and a fingerprint of a tree or a file that changes when anything in it changes.
// Every builder throws on failure, which fails the test with the call's own words.
#pragma once
#include <string>
#include <vector>

#include "tests/support/files.h"

namespace faults {

using support::make_dir;
using support::make_fifo;
using support::make_file;
using support::make_link;
// Each makes PATH (missing parents included, mode 0755).
void make_socket(const std::string &path);  // a bound Unix socket, left behind closed
// A character device like /dev/null, and whether this process may make one in DIR (root may,
// unless a container takes the right away).
void make_null_device(const std::string &path);
bool can_make_devices(const std::string &dir);
// Empty files NAME_0 ... in DIR, COUNT of them, named by FORMAT (a printf format of one int).
void make_files(const std::string &dir, const char *format, int count);

// A drive whose listing runs past the console's 256 KiB buffer and a pipe grown to take a whole
// write (twice 256 KiB) inside one folder, so that a reader that stops reading holds the
// program there: A\A.TXT first, then the 10,000 files of kLongFolder (lines of 75 bytes) and
// its SUB\IN.TXT, then ZED\Z.TXT.
extern const char kLongFolderHost[];  // below the root, '/' separated
extern const char kLongFolderDos[];   // "C:\...\GONE"
constexpr int kLongFolderFiles = 10000;
void make_long_listing(const std::string &root);

// The lines of OUT, each without its CR LF.
std::vector<std::string> lines_of(const std::string &out);

// One line per entry below ROOT, in name order: its path, type, mode, owner, size, change and
// modification times, link target and, for a regular file, a hash of its bytes. Access times are
// left out: listing a directory moves its own, and that is reading. ROOT may also be a single file.
std::vector<std::string> fingerprint(const std::string &root);

// The first difference of two fingerprints, "" when they are equal.
std::string first_difference(const std::vector<std::string> &before,
                             const std::vector<std::string> &after);

}  // namespace faults
