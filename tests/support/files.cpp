/*
 * Gives tests a scratch folder that deletes itself, and single calls to read a file or to create
 * folders, files, links and FIFOs. Whatever is created gets its missing parents first, so a test
 * can name a deep path at once. A folder that exists is accepted and a file that exists is
 * emptied, but an existing path is an error for a link or FIFO. Failed creations throw with
 * errno's text, while cleanup ignores errors.
 */
#include "tests/support/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace support {

namespace fs = std::filesystem;

TempDir::TempDir() {
  std::string pattern = (fs::temp_directory_path() / "dirscan-test-XXXXXX").string();
  // mkdtemp writes the real name over the X's, so PATTERN holds it afterwards.
  if (mkdtemp(pattern.data()) == nullptr)
    throw std::runtime_error("mkdtemp " + pattern + ": " + strerror(errno));
  path_ = pattern;
  // mkdtemp makes the folder 0700, which would shut out other users.
  chmod(path_.c_str(), 0755);
}

TempDir::~TempDir() {
  // Locked folders are opened up on the way down (each before the iterator enters it), so that
  // everything can go.
  std::error_code ec;
  chmod(path_.c_str(), 0755);
  for (auto it = fs::recursive_directory_iterator(
           path_, fs::directory_options::skip_permission_denied, ec);
       it != fs::recursive_directory_iterator(); it.increment(ec)) {
    // chmod follows symbolic links, so without this check it could change a folder outside the
    // scratch folder.
    if (it->is_directory(ec) && !it->is_symlink(ec)) chmod(it->path().c_str(), 0755);
  }
  fs::remove_all(path_, ec);
}

std::string read_file(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

namespace {

[[noreturn]] void fail(const std::string &what, const std::string &path) {
  throw std::runtime_error(what + " " + path + ": " + strerror(errno));
}

}  // namespace

void make_parents(const std::string &path) {
  // Starting at 1 skips the leading '/' of an absolute path, which would give an empty parent.
  for (size_t slash = path.find('/', 1); slash != std::string::npos;
       slash = path.find('/', slash + 1)) {
    std::string parent = path.substr(0, slash);
    if (mkdir(parent.c_str(), 0755) != 0 && errno != EEXIST) fail("mkdir", parent);
  }
}

void make_dir(const std::string &path) {
  make_parents(path);
  if (mkdir(path.c_str(), 0755) != 0 && errno != EEXIST) fail("mkdir", path);
}

void make_file(const std::string &path, const std::string &content) {
  make_parents(path);
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) fail("create", path);
  if (write(fd, content.data(), content.size()) != ssize_t(content.size())) {
    close(fd);
    fail("write", path);
  }
  close(fd);
}

void make_link(const std::string &path, const std::string &target) {
  make_parents(path);
  if (symlink(target.c_str(), path.c_str()) != 0) fail("symlink", path);
}

void make_fifo(const std::string &path) {
  make_parents(path);
  if (mkfifo(path.c_str(), 0644) != 0) fail("mkfifo", path);
}

}  // namespace support
