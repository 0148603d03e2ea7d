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
// A file of exactly BYTES, its missing parents made first.
void write_file(const std::string &path, const std::string &bytes);

}  // namespace support
