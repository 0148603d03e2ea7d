// Folders read ahead on other threads: the walk sees the same entries in the same order as when
// it reads every folder itself, beyond the read-ahead window too, and a folder changed after it
// was read ahead is met as it is now, not as it was.
#include "platform/host/volumes/read_ahead.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "tests/host/host_fixture.h"

namespace {

using host_test::change_directory;
using host_test::find_all;
using host_test::joined;

void touch(const std::string &path) {
  FILE *file = fopen(path.c_str(), "w");
  ASSERT_NE(file, nullptr) << path;
  fclose(file);
}

std::string name3(const char *prefix, int n) {
  char text[16];
  snprintf(text, sizeof text, "%s%03d", prefix, n);
  return text;
}

// ROOT.TXT, then FOLDERS folders of one file each, shared out among 20 top folders.
std::vector<std::string> folders_under_twenty(int folders) {
  std::vector<std::string> entries{"ROOT.TXT"};
  for (int d = 0; d < folders; d++)
    entries.push_back(name3("D", d % 20) + "/" + name3("E", d) + "/F.TXT");
  return entries;
}

// Far more folders than are ever read ahead at once, three levels deep, some hidden, some
// links, each with its own file, one big: the whole listing, in the walk's order, byte for byte.
TEST(ReadAhead, WideTreeListedInWalkOrder) {
  // Some 2,800 folders: the readers hold at most 512, and as many again beyond for the walk's
  // next ones.
  constexpr int kTop = 400;
  std::vector<std::string> entries;
  std::string expected;
  for (int d = 0; d < kTop; d++) {
    std::string top = name3("D", d);
    entries.push_back(top + "/F.TXT");
    entries.push_back(top + "/.hid/NOT.TXT");  // hidden: listed, never entered
    if (d % 7 == 0) entries.push_back(top + "/LNK -> ../" + name3("D", (d + 1) % kTop));
    expected += "C:\\" + top + "\\F.TXT\r\n";
    if (d == kTop / 2) {
      // A big folder (72 KiB of directory on ext4) among small ones: the walk leaves it
      // to the readers rather than read it while it waits.
      for (int f = 0; f < 3000; f++) {
        char name[16];
        snprintf(name, sizeof name, "F%04d.TXT", f);
        entries.push_back(top + "/BIG/" + name);
        expected += "C:\\" + top + "\\BIG\\" + name + "\r\n";
      }
    }
    for (int e = 0; e < 3; e++) {
      std::string mid = top + "/E" + std::to_string(e);
      entries.push_back(mid + "/G.TXT");
      entries.push_back(mid + "/H/I.TXT");
      std::string dos = "C:\\" + top + "\\E" + std::to_string(e);
      expected += dos + "\\G.TXT\r\n" + dos + "\\H\\I.TXT\r\n";
    }
  }
  host_test::Tree tree(entries);
  const std::string drive = "DIRSCAN_DRIVE_C=" + tree.root();
  // Twice as it comes, then with few descriptors, which shrinks the window (and at the last two
  // leaves no room for reading ahead at all), then on two cores, where the walk reads folders
  // too while its one reader is busy, and on one: never what is listed. On one core with few
  // descriptors, a folder's descriptor not closed when the walk leaves it runs them out within
  // a few dozen folders.
  struct Case {
    rlim_t files;  // 0: as given
    int cores;     // 0: every core this process may use
  };
  const Case cases[] = {{0, 0}, {0, 0}, {200, 0}, {64, 0}, {24, 0}, {0, 2}, {0, 1}, {24, 1}};
  struct rlimit given;
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &given), 0);
  cpu_set_t all;
  ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
  for (const Case &c : cases) {
    SCOPED_TRACE("descriptors " + std::to_string(c.files) + ", cores " + std::to_string(c.cores));
    struct rlimit limit = given;
    if (c.files != 0) limit.rlim_cur = std::min(c.files, given.rlim_cur);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &limit), 0);
    cpu_set_t some;
    CPU_ZERO(&some);
    for (int cpu = 0, taken = 0; cpu < CPU_SETSIZE && taken < c.cores; cpu++)
      if (CPU_ISSET(cpu, &all)) {
        CPU_SET(cpu, &some);
        taken++;
      }
    // The child inherits where it may run.
    ASSERT_EQ(sched_setaffinity(0, sizeof some, c.cores == 0 ? &all : &some), 0);
    host_test::Run run = host_test::run_dirscan({"*.TXT"}, {drive}, "/");
    ASSERT_EQ(sched_setaffinity(0, sizeof all, &all), 0);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &given), 0);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.out, expected);
  }
}

// Chains of folders, each folder's first subdirectory leading on and a second beside it: a
// reader goes down the chain it is in, the rest wait for any reader. Listed byte for byte as
// on one core, where nothing is read ahead, however many cores there are, and with as few
// descriptors as the walk's own deepest path needs (some 40): the readers' must never be what
// it lacks.
TEST(ReadAhead, ChainsOfFoldersListedAsOnOneCore) {
  constexpr int kChains = 6, kDepth = 35;  // the deepest paths DOS can name
  std::vector<std::string> entries;
  for (int c = 0; c < kChains; c++) {
    std::string folder = name3("T", c);
    for (int level = 0; level < kDepth; level++) {
      entries.push_back(folder + "/F.TXT");
      entries.push_back(folder + "/B/G.TXT");
      folder += "/A";
    }
  }
  host_test::Tree tree(entries);
  const std::vector<std::string> drive{"DIRSCAN_DRIVE_C=" + tree.root()};
  cpu_set_t all;
  ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
  // Runs the walk on CORES of this process's cores (0: all of them) with FILES descriptors (0:
  // as given).
  auto listed = [&](int cores, rlim_t files) {
    struct rlimit given;
    EXPECT_EQ(getrlimit(RLIMIT_NOFILE, &given), 0);
    struct rlimit limit = given;
    if (files != 0) limit.rlim_cur = std::min(files, given.rlim_cur);
    EXPECT_EQ(setrlimit(RLIMIT_NOFILE, &limit), 0);
    cpu_set_t some;
    CPU_ZERO(&some);
    for (int cpu = 0, taken = 0; cpu < CPU_SETSIZE && taken < cores; cpu++)
      if (CPU_ISSET(cpu, &all)) {
        CPU_SET(cpu, &some);
        taken++;
      }
    EXPECT_EQ(sched_setaffinity(0, sizeof some, cores == 0 ? &all : &some), 0);
    host_test::Run run = host_test::run_dirscan({"*.TXT"}, drive, "/");
    EXPECT_EQ(sched_setaffinity(0, sizeof all, &all), 0);
    EXPECT_EQ(setrlimit(RLIMIT_NOFILE, &given), 0);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    return run.out;
  };
  const std::string expected = listed(1, 0);
  EXPECT_EQ(std::count(expected.begin(), expected.end(), '\n'), 2 * kChains * kDepth);
  struct Case {
    int cores;
    rlim_t files;
  };
  const Case cases[] = {{0, 0}, {0, 0}, {2, 0}, {0, 48}, {0, 200}, {0, 400}};
  for (const Case &c : cases) {
    SCOPED_TRACE("cores " + std::to_string(c.cores) + ", descriptors " + std::to_string(c.files));
    EXPECT_EQ(listed(c.cores, c.files), expected);
  }
}

// The walk's own steps on the machine: search the root (which sets its subdirectories reading
// ahead), give the readers time to finish, change the tree, then go into the subdirectory.
TEST(ReadAhead, FoldersChangedAfterTheyWereReadAhead) {
  struct Case {
    const char *what;
    void (*change)(const std::string &sub);
    uint16_t entered;    // what change directory answers
    const char *listed;  // what the folder then lists, when entered
  };
  const Case cases[] = {
      {"unchanged", [](const std::string &) {}, DOS_OK, ". .. OLD.TXT"},
      {"a file added", [](const std::string &sub) { touch(sub + "/NEW.TXT"); }, DOS_OK,
       ". .. NEW.TXT OLD.TXT"},
      {"a file removed", [](const std::string &sub) { std::filesystem::remove(sub + "/OLD.TXT"); },
       DOS_OK, ". .."},
      {"replaced by another folder of the same name",
       [](const std::string &sub) {
         std::filesystem::create_directory(sub + ".new");
         touch(sub + ".new/NEW.TXT");
         std::filesystem::remove_all(sub);
         std::filesystem::rename(sub + ".new", sub);
       },
       DOS_OK, ". .. NEW.TXT"},
      {"removed", [](const std::string &sub) { std::filesystem::remove_all(sub); },
       DOS_PATH_NOT_FOUND, ""},
      {"replaced by a file",
       [](const std::string &sub) {
         std::filesystem::remove_all(sub);
         touch(sub);
       },
       DOS_PATH_NOT_FOUND, ""},
      {"replaced by a link to a folder",
       [](const std::string &sub) {
         std::filesystem::remove_all(sub);
         std::filesystem::create_directory_symlink("../OTHER", sub);
       },
       DOS_PATH_NOT_FOUND, ""},
  };
  // Read ahead from the first folder on, however small the tree.
  struct ReadAheadAtOnce {
    size_t was = host::set_read_ahead_start(0);
    ~ReadAheadAtOnce() { host::set_read_ahead_start(was); }
  } at_once;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    host_test::Tree tree{"SUB/OLD.TXT", "OTHER/OTHER.TXT", "ZED/Z.TXT"};
    host_test::start({{'C', tree.root()}}, "/");
    ASSERT_EQ(find_all("*.*", 0x10).end, DOS_NO_MORE_FILES);
    // Not a measurement: the result must be the same whether or not the readers are done.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    c.change(tree.at("SUB"));
    EXPECT_EQ(change_directory("\\SUB"), c.entered);
    if (c.entered == DOS_OK) EXPECT_EQ(joined(find_all("*.*", 0xFF).names), c.listed);
    // A sibling is untouched by what happened to SUB.
    EXPECT_EQ(change_directory("\\ZED"), DOS_OK);
    EXPECT_EQ(joined(find_all("*.*", 0xFF).names), ". .. Z.TXT");
  }
}

// The threads this process runs.
size_t thread_count() {
  size_t n = 0;
  for (const auto &entry : std::filesystem::directory_iterator("/proc/self/task")) {
    (void)entry;
    n++;
  }
  return n;
}

// Walks the whole of the current drive as the program does: each folder searched, then entered
// by its absolute path.
void walk(const std::string &path, size_t &folders) {
  folders++;
  ASSERT_EQ(change_directory(path.empty() ? "\\" : path), DOS_OK) << path;
  find_all("*.*", 0xFF);
  host_test::Found found = find_all("*.*", 0x10);
  for (size_t i = 0; i < found.names.size(); i++) {
    if ((found.attributes[i] & 0x10) == 0 || found.names[i][0] == '.') continue;
    walk(path + "\\" + found.names[i], folders);
  }
}

// A walk of a few folders, or a few dozen (a small project's), costs no thread: starting one
// costs more than reading them. One of hundreds reads ahead on some, never more than there are
// other cores, and the threads go with the volume.
TEST(ReadAhead, ThreadsOnlyForATreeThatPaysForThem) {
  struct Case {
    const char *what;
    int folders;
    bool threads;
  };
  const Case cases[] = {{"an empty folder", 0, false},
                        {"a few folders", 5, false},
                        {"a few dozen folders", 30, false},
                        {"hundreds of folders", 400, true}};
  cpu_set_t set;
  ASSERT_EQ(sched_getaffinity(0, sizeof set, &set), 0);
  size_t cores = size_t(CPU_COUNT(&set));
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    host_test::Tree tree(folders_under_twenty(c.folders));
    host_test::start({{'C', tree.root()}}, "/");
    size_t before = thread_count();
    size_t folders = 0;
    walk("", folders);
    EXPECT_EQ(folders, size_t(1 + std::min(c.folders, 20) + c.folders));
    size_t during = thread_count();
    EXPECT_GE(during, before);
    if (!c.threads || cores < 2) {
      EXPECT_EQ(during, before);
    } else {
      EXPECT_GT(during, before);
      EXPECT_LT(during - before, cores);
    }
    // Set up anew: the volume goes, and its threads with it.
    host_test::start({{'C', tree.root()}}, "/");
    EXPECT_EQ(thread_count(), before);
  }
}

// The size of this process's table of descriptors, as the kernel reports it; 0 if unknown.
size_t descriptor_table_size() {
  FILE *status = fopen("/proc/self/status", "r");
  if (status == nullptr) return 0;
  char line[256];
  size_t size = 0;
  while (fgets(line, sizeof line, status) != nullptr)
    if (sscanf(line, "FDSize: %zu", &size) == 1) break;
  fclose(status);
  return size;
}

// Growing the table of descriptors while threads run costs every thread that opens one meanwhile
// tens of milliseconds: it is grown to all the readers and the walk may hold before the readers
// start, where a walk of a few hundred folders would otherwise grow it bit by bit as they run.
TEST(ReadAhead, DescriptorTableGrownBeforeTheReadersStart) {
  cpu_set_t set;
  ASSERT_EQ(sched_getaffinity(0, sizeof set, &set), 0);
  if (CPU_COUNT(&set) < 2) GTEST_SKIP() << "one core: nothing is read ahead";
  struct rlimit was;
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &was), 0);
  if (was.rlim_max < 1024) GTEST_SKIP() << "fewer than 1,024 descriptors allowed";
  // At the usual limit: a window of about a hundred folders, each holding a descriptor.
  struct rlimit usual = was;
  usual.rlim_cur = 1024;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &usual), 0);
  struct Restore {
    struct rlimit limit;
    ~Restore() { setrlimit(RLIMIT_NOFILE, &limit); }
  } restore{was};
  size_t before = descriptor_table_size();
  if (before == 0) GTEST_SKIP() << "no /proc/self/status";
  // Tables only grow: one an earlier test in this process grew tells nothing.
  if (before >= 512) GTEST_SKIP() << "the table has " << before << " slots already";
  host_test::Tree tree(folders_under_twenty(400));
  host_test::start({{'C', tree.root()}}, "/");
  size_t threads = thread_count();
  size_t folders = 0;
  walk("", folders);
  EXPECT_EQ(folders, 421u);
  EXPECT_GT(thread_count(), threads);
  // Room for the readers' three windows and the walk's deepest path, not the few dozen a walk
  // of this tree holds at any one time.
  EXPECT_GE(descriptor_table_size(), 512u);
  host_test::start({{'C', tree.root()}}, "/");
}

// The folders the walk meets before its readers start (the top of the tree: the root's
// subdirectories, and theirs) are handed to the readers when they start, not left to the walk.
TEST(ReadAhead, FoldersMetBeforeTheStartAreReadAhead) {
  cpu_set_t set;
  ASSERT_EQ(sched_getaffinity(0, sizeof set, &set), 0);
  if (CPU_COUNT(&set) < 2) GTEST_SKIP() << "one core: nothing is read ahead";
  std::vector<std::string> entries;
  for (int d = 0; d < 30; d++) entries.push_back(name3("D", d) + "/F.TXT");
  host_test::Tree tree(entries);
  // The readers start once the walk has listed the root and the first folder in it.
  struct StartAfterOne {
    size_t was = host::set_read_ahead_start(1);
    ~StartAfterOne() { host::set_read_ahead_start(was); }
  } start_after_one;
  host_test::start({{'C', tree.root()}}, "/");
  size_t before = host::read_ahead_handed_out();
  size_t folders = 0;
  walk("", folders);
  EXPECT_EQ(folders, 31u);
  // The root's thirty: none has a subdirectory, so no folder read later adds any.
  EXPECT_EQ(host::read_ahead_handed_out() - before, 30u);
  host_test::start({{'C', tree.root()}}, "/");
}

// The read-ahead driven as the folder volume drives it, each folder taken with the buffers of
// the listing taken before it handed in (they go back to the reader, which lists into them
// again): every listing taken is the folder's own, as this thread lists it afresh, with nothing
// left over from the folder whose buffers it reuses.
struct BufferWalk {
  host::ReadAheadPoolPtr pool = host::make_read_ahead_pool();
  host::Listing spare;  // the last listing taken, handed in with the next take
  size_t taken = 0, folders = 0;

  static std::string described(const host::Listing &listing) {
    std::string text;
    for (const host::Entry &e : listing.entries)
      text += std::string(e.name) + "/" + std::to_string(e.attributes) + "/" +
              std::to_string(e.size) + "/" +
              (e.locator < listing.storage.size() ? listing.storage.data() + e.locator : "?") + " ";
    return text;
  }

  void visit(const host::DescriptorPtr &fd, const host::Listing &listing,
             host::ReadAheads &children, const host::Place &place) {
    folders++;
    children.schedule(fd, listing, 0, place);
    for (size_t i = 0; i < listing.entries.size(); i++) {
      const host::Entry &e = listing.entries[i];
      if ((e.attributes & 0x10) == 0 || e.name[0] == '.') continue;
      const char *name = listing.storage.data() + e.locator;
      int own = host::open_subfolder(fd->fd, name);
      ASSERT_GE(own, 0) << name;
      host::DescriptorPtr own_fd = std::make_shared<host::Descriptor>(own);
      host::Listing fresh;
      ASSERT_EQ(host::FolderLister().list(own, false, fresh), 0) << name;
      // A moment for the readers, which a busy machine may not otherwise run (not a
      // measurement: what is taken must be right however many are).
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      host::TakenFolder t;
      t.listing = std::move(spare);
      host::Place sub = place;
      sub.push_back(uint32_t(i));
      if (children.take(e.locator, fd->fd, name, t)) {
        taken++;
        EXPECT_EQ(t.place, sub) << name;
        EXPECT_EQ(described(t.listing), described(fresh)) << name;
        visit(t.fd, t.listing, t.children, t.place);
        spare = std::move(t.listing);
      } else {
        spare = std::move(t.listing);
        host::ReadAheads own_children(pool);
        visit(own_fd, fresh, own_children, sub);
      }
    }
  }
};

TEST(ReadAhead, ListingsTakenWithBuffersHandedIn) {
  cpu_set_t set;
  ASSERT_EQ(sched_getaffinity(0, sizeof set, &set), 0);
  if (CPU_COUNT(&set) < 2) GTEST_SKIP() << "one core: nothing is read ahead";
  // Folders of 0 to 12 files with names of every length, so that each reuses buffers that held
  // more entries, or fewer, and longer names, or shorter, than its own.
  std::vector<std::string> entries;
  for (int d = 0; d < 20; d++)
    for (int e = 0; e < 12; e++) {
      std::string folder = name3("D", d) + "/" + name3("E", e);
      entries.push_back(folder + "/");
      for (int f = 0; f < (d * 7 + e * 5) % 13; f++)
        entries.push_back(folder + "/" + std::string(size_t(1 + (f * 3 + e) % 11), 'a' + char(f)) +
                          ".T" + std::to_string(f));
    }
  host_test::Tree tree(entries);
  struct ReadAheadAtOnce {
    size_t was = host::set_read_ahead_start(0);
    ~ReadAheadAtOnce() { host::set_read_ahead_start(was); }
  } at_once;
  // A listing kept a while before it is taken is checked against the folder's and its parent's
  // change times, and one changed seconds before its read is read again: the tree is left to
  // age past that first (not a measurement), or on a busy machine nothing might be taken.
  std::this_thread::sleep_for(std::chrono::milliseconds(2500));
  // The walk may still get everywhere before the readers: walked again then, a few times,
  // until some listings were taken from them.
  size_t taken = 0;
  for (int attempt = 0; attempt < 5 && taken == 0; attempt++) {
    BufferWalk walk;
    int root = open(tree.root().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(root, 0);
    host::DescriptorPtr root_fd = std::make_shared<host::Descriptor>(root);
    host::Listing listing;
    ASSERT_EQ(host::FolderLister().list(root, true, listing), 0);
    host::ReadAheads children(walk.pool);
    walk.visit(root_fd, listing, children, host::Place());
    EXPECT_EQ(walk.folders, 1u + 20u + 20u * 12u);
    taken = walk.taken;
  }
  EXPECT_GT(taken, 0u);
}

}  // namespace
