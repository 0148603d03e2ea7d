// Scratch folders and whole files for the tests. Every helper throws on failure, which fails the
// test with the call's own words.
#pragma once
#include <string>

namespace support {

// A fresh folder under the system's temporary folder ($TMPDIR, else /tmp), readable by everyone
// (a run may be an unprivileged user's), removed with everything in it when it goes, folders a
// test locked included.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir &) = delete;
  TempDir &operator=(const TempDir &) = delete;
  const std::string &path() const { return path_; }
  std::string file(const std::string &name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// The whole content of a file.
std::string read_file(const std::string &path);

// The missing folders above PATH, mode 0755.
void make_parents(const std::string &path);
// Each makes PATH, its missing parents first; a name may hold any byte but '/'.
void make_dir(const std::string &path);
void make_file(const std::string &path, const std::string &content = "");
void make_link(const std::string &path, const std::string &target);
void make_fifo(const std::string &path);

}  // namespace support
