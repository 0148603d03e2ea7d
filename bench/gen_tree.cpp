// gen_tree: builds the benchmark's directory tree, the same bytes for the same size and seed on
// every machine. Its own generator and integer arithmetic only (no <random> distributions, no
// floating point), since those differ between standard libraries.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace {

// The walker's joined paths hold at most 78 characters; no directory of the tree needs more, so
// every tool under test walks the whole of it.
constexpr int kLongestDosPath = 78;
constexpr int kDeepestOfAll = 40;
constexpr uint32_t kMostEntries = 5000;

// How the tree is laid out. wide: a few large directories (about 200 entries each on average,
// some thousands), at most 10 deep. small: many small directories of 10 to 23 entries, as in a
// system folder or a source checkout (about 60,000 per million entries). deep: narrow chains of
// directories of 10 to 60 entries with one or two subdirectories, up to 40 deep, short names.
enum class Shape { wide, small, deep };

// splitmix64: tiny, fast, and fully specified.
class Rng {
 public:
  explicit Rng(uint64_t seed) : state_(seed) {}
  uint64_t next() {
    uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // 0 <= result < n.
  uint32_t below(uint32_t n) {
    return static_cast<uint32_t>((static_cast<unsigned __int128>(next()) * n) >> 64);
  }
  uint32_t between(uint32_t low, uint32_t high) { return low + below(high - low + 1); }
  // True in PER_MILLE of a thousand draws.
  bool chance(uint32_t per_mille) { return below(1000) < per_mille; }
  template <typename T, size_t N>
  const T &pick(const T (&items)[N]) {
    return items[below(N)];
  }

 private:
  uint64_t state_;
};

const char *const kStems[] = {
    "README", "INSTALL", "SETUP",  "CONFIG",   "AUTOEXEC", "COMMAND", "EDIT",     "QBASIC",
    "MOUSE",  "HIMEM",   "EMM386", "SMARTDRV", "DOSKEY",   "FORMAT",  "CHKDSK",   "XCOPY",
    "DEBUG",  "FDISK",   "ATTRIB", "DELTREE",  "MSCDEX",   "ANSI",    "KEYB",     "MODE",
    "MAIN",   "UTIL",    "INIT",   "VIDEO",    "SOUND",    "MUSIC",   "LEVEL",    "MAP",
    "SPRITE", "TILE",    "FONT",   "PIC",      "IMG",      "DATA",    "TEXT",     "FILE",
    "REPORT", "LETTER",  "MEMO",   "NOTES",    "BUDGET",   "INVOICE", "PHONE",    "ADDRESS",
    "GAME",   "PLAYER",  "ENEMY",  "SCORE",    "HISCORE",  "INTRO",   "TITLE",    "MENU",
    "HELP",   "INFO",    "ORDER",  "LICENSE",  "VENDOR",   "HISTORY", "WHATSNEW", "CHANGES",
    "FAQ",    "MANUAL",  "GUIDE",  "TUTOR",    "DEMO",     "SAMPLE",  "TEST",     "TEMP",
    "BACKUP", "PARSER",  "LEXER",  "SCANNER",  "STRINGS",  "LIST",    "QUEUE",    "STACK",
    "TREE",   "HASH",    "MATH",   "GRAPH",    "PRINT",    "SERIAL",  "MODEM",    "SCREEN",
    "WINDOW", "DIALOG",  "BUTTON", "DRIVER",   "PORT",     "TIMER",   "CLOCK",    "DISK",
    "FLOPPY", "CDROM",   "ADLIB",  "MIDI",     "PCSPKR",   "KERNEL",  "SHELL",    "EDITOR",
    "CALC",   "CHART",   "SHEET",  "LEDGER",   "PAYROLL",  "STOCK",   "CLIENT",   "SERVER",
};

const char *const kTopDirs[] = {
    "DOS",   "WINDOWS", "TOOLS",   "GAMES", "UTILS",  "BIN",  "SOURCE",   "DEV",
    "TC",    "BC",      "TASM",    "MASM",  "QB45",   "WP51", "LOTUS",    "NC",
    "PKZIP", "ARJ",     "DRIVERS", "TEMP",  "DATA",   "DOCS", "PROJECTS", "MUSIC",
    "PICS",  "NET",     "MOUSE",   "SB16",  "BACKUP", "APPS", "WORK",     "ARCHIVE",
};

const char *const kDirStems[] = {
    "SRC",     "INCLUDE", "LIB",   "OBJ",  "DOC",    "EXAMPLES", "SAMPLES", "FONTS",
    "DRIVERS", "SOUNDS",  "MAPS",  "SAVE", "CONFIG", "OLD",      "NEW",     "TEST",
    "BAK",     "SYSTEM",  "HELP",  "UTIL", "DEMO",   "SETUP",    "DISK",    "MISC",
    "LEVELS",  "GFX",     "SFX",   "DATA", "BIN",    "TOOLS",    "REPORTS", "LETTERS",
    "CLIENTS", "YEAR",    "MONTH", "PROJ", "MODULE", "UNITS",    "FORMS",   "TEMPLATE",
};

const char *const kLongWords[] = {
    "program", "files",   "source", "code",     "old",   "versions", "documentation", "third",
    "party",   "my",      "backup", "copy",     "of",    "release",  "notes",         "project",
    "archive", "driver",  "sound",  "graphics", "level", "editor",   "settings",      "user",
    "manual",  "install", "guide",  "final",    "draft", "scan",     "photo",
};

// Extensions with their weight in a thousand; "" is a name without one.
struct WeightedExt {
  const char *ext;
  uint32_t weight;
};
const WeightedExt kExts[] = {
    {"TXT", 60}, {"DOC", 30}, {"EXE", 80}, {"COM", 25}, {"BAT", 30}, {"SYS", 15}, {"DLL", 20},
    {"OVL", 10}, {"DRV", 15}, {"INI", 20}, {"CFG", 20}, {"DAT", 70}, {"BIN", 20}, {"HLP", 15},
    {"C", 60},   {"H", 50},   {"ASM", 30}, {"OBJ", 40}, {"LIB", 15}, {"PAS", 20}, {"BAS", 15},
    {"MAK", 8},  {"BMP", 25}, {"PCX", 20}, {"GIF", 20}, {"ICO", 10}, {"FON", 10}, {"TTF", 5},
    {"WAV", 20}, {"MID", 15}, {"VOC", 15}, {"MOD", 10}, {"ZIP", 15}, {"ARJ", 8},  {"LZH", 5},
    {"BAK", 20}, {"TMP", 10}, {"LOG", 10}, {"ME", 3},   {"1ST", 3},  {"DIZ", 5},  {"NFO", 5},
    {"CPP", 15}, {"HPP", 5},  {"PRJ", 5},  {"LST", 8},  {"MAP", 10}, {"SAV", 15}, {"LVL", 15},
    {"PAL", 5},  {"GRP", 5},  {"PIF", 10}, {"CNF", 3},  {"", 30},
};

const char *const kLongExts[] = {"html", "json", "text", "markdown", "jpeg", "tar.gz", "cpp",
                                 "txt",  "c",    "h",    "conf",     "log",  "backup", "doc"};
const char *const kDotFiles[] = {".profile", ".gitignore",   ".bashrc",     ".editorconfig",
                                 ".hidden",  ".env",         ".indent.pro", ".exrc",
                                 ".history", ".settings.txt"};
const char *const kDotDirs[] = {".git", ".cache", ".config", ".svn", ".vscode", ".trash"};
// UTF-8 names, a few of which code page 437 cannot show.
const char *const kUtf8Names[] = {"caf\xc3\xa9.txt",
                                  "r\xc3\xa9sum\xc3\xa9.doc",
                                  "na\xc3\xafve.c",
                                  "se\xc3\xb1or.txt",
                                  "\xc3\xbc"
                                  "ber.dat",
                                  "\xe6\x97\xa5\xe6\x9c\xac.txt"};

void lower_in_place(std::string &s) {
  for (char &c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
}

std::string digits(uint32_t value, int width) {
  std::string s(static_cast<size_t>(width), '0');
  for (int i = width - 1; i >= 0; i--, value /= 10)
    s[static_cast<size_t>(i)] = char('0' + value % 10);
  return s;
}

// A valid 8.3 base: a stem, a stem cut short with a number, or a few letters and digits.
std::string dos_base(Rng &rng, const char *stem) {
  std::string s = stem;
  uint32_t form = rng.below(10);
  if (form < 4 && s.size() <= 8) return s;
  if (form < 9) {
    int width = static_cast<int>(rng.between(1, 4));
    if (s.size() > static_cast<size_t>(8 - width)) s.resize(static_cast<size_t>(8 - width));
    return s + digits(rng.below(10000), width);
  }
  static const char kChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_-";
  s.clear();
  for (uint32_t n = rng.between(1, 8); n > 0; n--) s += kChars[rng.below(sizeof kChars - 1)];
  return s;
}

std::string pick_ext(Rng &rng) {
  static uint32_t total = 0;
  if (total == 0)
    for (const auto &e : kExts) total += e.weight;
  uint32_t at = rng.below(total);
  for (const auto &e : kExts) {
    if (at < e.weight) return e.ext;
    at -= e.weight;
  }
  return "";
}

std::string long_words(Rng &rng, char separator) {
  std::string s = rng.pick(kLongWords);
  for (uint32_t n = rng.between(1, 3); n > 0; n--) {
    s += separator;
    s += rng.pick(kLongWords);
  }
  return s;
}

std::string file_name(Rng &rng) {
  uint32_t kind = rng.below(1000);
  if (kind < 5) return rng.pick(kDotFiles);
  if (kind < 6) return rng.pick(kUtf8Names);
  if (kind < 800) {  // a valid 8.3 upper-case name
    std::string name = dos_base(rng, rng.pick(kStems));
    std::string ext = pick_ext(rng);
    return ext.empty() ? name : name + "." + ext;
  }
  if (kind < 900) {  // an 8.3 name in lower or mixed case
    std::string name = dos_base(rng, rng.pick(kStems));
    std::string ext = pick_ext(rng);
    if (!ext.empty()) name += "." + ext;
    lower_in_place(name);
    if (rng.chance(250)) name[0] = static_cast<char>(name[0] - 'a' + 'A');
    return name;
  }
  // A long name: words, a long stem, several dots or a long extension.
  std::string name;
  switch (rng.below(4)) {
    case 0: name = long_words(rng, rng.chance(500) ? ' ' : '_'); break;
    case 1:
      name = rng.pick(kStems);
      lower_in_place(name);
      name += rng.pick(kLongWords) + digits(rng.below(100), 2);
      break;
    case 2:
      name = rng.pick(kLongWords);
      name += "." + std::string(rng.pick(kLongWords));
      break;
    default: name = rng.pick(kStems); lower_in_place(name);
  }
  return name + "." + rng.pick(kLongExts);
}

// Directory names carry no dot unless they are valid 8.3, so an alias never takes more than
// eight characters of a path.
std::string dir_name(Rng &rng, int depth, Shape shape) {
  if (shape == Shape::deep) {  // short, so that the paths go deep before they go long
    uint32_t kind = rng.below(1000);
    if (kind < 20) return rng.pick(kDotDirs);
    static const char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";
    std::string name(1, kLetters[rng.below(26)]);
    if (rng.chance(500)) name += char('0' + rng.below(10));
    if (kind >= 900) lower_in_place(name);
    return name;
  }
  uint32_t kind = rng.below(1000);
  if (kind < 20) return rng.pick(kDotDirs);
  if (depth == 1 && kind < 500) return rng.pick(kTopDirs);
  if (kind < 800) {
    std::string name = dos_base(rng, rng.pick(kDirStems));
    if (rng.chance(50)) name += "." + digits(rng.below(1000), static_cast<int>(rng.between(1, 3)));
    return name;
  }
  if (kind < 900) {
    std::string name = dos_base(rng, rng.pick(kDirStems));
    lower_in_place(name);
    return name;
  }
  std::string name = long_words(rng, rng.chance(500) ? ' ' : '-');
  if (rng.chance(300)) name[0] = static_cast<char>(name[0] - 'a' + 'A');
  return name;
}

// Bytes DOS refuses in a name; a name holding one gets an alias.
bool dos_forbidden(unsigned char c) {
  return c <= 0x20 || std::strchr("\"*+,/:;<=>?[\\]|", c) != nullptr;
}

// How many characters the name takes in a DOS path: itself when it is a valid 8.3 name, else at
// most its alias (BASE~N, plus .EXT when it has a dot).
int dos_length(const std::string &name) {
  size_t dot = name.find('.');
  size_t base = dot == std::string::npos ? name.size() : dot;
  size_t ext = dot == std::string::npos ? 0 : name.size() - dot - 1;
  bool valid = base >= 1 && base <= 8 && ext <= 3 && (dot == std::string::npos || ext >= 1) &&
               name.find('.', base + 1) == std::string::npos;
  for (unsigned char c : name)
    if (c != '.' && (dos_forbidden(c) || c >= 0x80)) valid = false;
  if (valid) return static_cast<int>(name.size());
  return dot == std::string::npos ? 8 : 12;
}

struct Dir {
  size_t parent;
  int depth;
  int dos_path;  // characters of its DOS path, the root's "\" not counted
  bool hidden;
  uint32_t size;     // entries it holds
  uint32_t offered;  // of which may be directories
  std::string name;
  std::string path;  // relative to the tree's root; "." for the root
  std::vector<size_t> children;
};

struct Stats {
  uint64_t entries = 0, dirs = 0, files = 0, links = 0, hidden_dirs = 0, walked_dirs = 1;
  uint64_t per_depth[kDeepestOfAll + 1] = {};
  uint64_t biggest = 0, deepest = 0, single = 0;
};

[[noreturn]] void die(const std::string &what) {
  std::fprintf(stderr, "gen_tree: %s: %s\n", what.c_str(), std::strerror(errno));
  std::exit(1);
}

// How many entries a directory holds: mostly a handful, now and then thousands (wide).
uint32_t draw_size(Rng &rng, Shape shape) {
  if (shape == Shape::small) return rng.between(10, 23);
  if (shape == Shape::deep) return rng.between(10, 60);
  uint32_t band = rng.below(100);
  if (band < 55) return rng.between(1, 30);
  if (band < 85) return rng.between(30, 200);
  if (band < 97) return rng.between(200, 1000);
  return rng.between(1000, kMostEntries);
}

// Small directories are often mostly folders, large ones mostly files.
uint32_t draw_offered(Rng &rng, uint32_t size, Shape shape) {
  if (shape == Shape::deep) return rng.between(1, 2);
  if (size <= 30) return rng.below(size * 6 / 10 + 1);
  if (size <= 200) return rng.below(size / 10 + 1);
  return rng.below(size / 50 + 1);
}

// First the shape (how many entries each directory holds, which directory hangs where, its
// name), then the disk, one directory after another with the files made on the way.
class Generator {
 public:
  Generator(uint64_t seed, uint64_t total, const std::string &root, Shape shape)
      : rng_(seed),
        total_(total),
        root_(root),
        shape_(shape),
        deepest_(shape == Shape::deep ? kDeepestOfAll : 10) {}

  Stats run() {
    plan_sizes();
    plan_places();
    if (mkdir(root_.c_str(), 0755) != 0) die(root_);
    root_fd_ = open(root_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (root_fd_ < 0) die(root_);
    for (size_t id = 0; id < dirs_.size(); id++) fill(id);
    close(root_fd_);
    return stats_;
  }

 private:
  // Sizes drawn until they add up to the total; the root looks like a drive's root.
  void plan_sizes() {
    uint64_t sum = 0;
    while (sum < total_ || dirs_.empty()) {
      Dir d{};
      bool root = dirs_.empty();
      d.hidden = !root && rng_.chance(20);
      d.size = root       ? rng_.between(8, 40)
               : d.hidden ? rng_.between(1, 20)
                          : draw_size(rng_, shape_);
      if (d.size > total_ - sum) d.size = static_cast<uint32_t>(total_ - sum);
      d.offered = d.hidden ? 0 : draw_offered(rng_, d.size, shape_);
      if (root) d.offered = d.size * 3 / 4;
      sum += d.size;
      dirs_.push_back(d);
      if (total_ == 0) break;
    }
    // Every directory but the root is an entry of another one.
    if (dirs_.size() - 1 > total_) dirs_.resize(static_cast<size_t>(total_) + 1);
  }

  // Each directory takes a free place offered by one made before it, so parents come first. When
  // no offered place is left, a file place of an earlier directory becomes a directory.
  void plan_places() {
    dirs_[0].path = ".";
    std::vector<size_t> places;
    for (uint32_t i = 0; i < dirs_[0].offered; i++) places.push_back(0);
    for (size_t id = 1; id < dirs_.size(); id++) {
      size_t parent = SIZE_MAX;
      while (!places.empty() && parent == SIZE_MAX) {
        // A deep tree mostly grows from the place offered last, so its chains get long.
        uint32_t at = shape_ == Shape::deep && rng_.chance(900)
                          ? static_cast<uint32_t>(places.size() - 1)
                          : rng_.below(static_cast<uint32_t>(places.size()));
        size_t candidate = places[at];
        places[at] = places.back();
        places.pop_back();
        if (can_hold(candidate)) parent = candidate;
      }
      for (uint32_t tries = 0; parent == SIZE_MAX && tries < 64; tries++) {
        size_t candidate = rng_.below(static_cast<uint32_t>(id));
        if (can_hold(candidate)) parent = candidate;
      }
      for (size_t candidate = 0; parent == SIZE_MAX && candidate < id; candidate++)
        if (can_hold(candidate)) parent = candidate;
      if (parent == SIZE_MAX) {
        std::fprintf(stderr, "gen_tree: no room left for directory %zu\n", id);
        std::exit(1);
      }
      place(id, parent);
      for (uint32_t i = 0; i < dirs_[id].offered; i++) places.push_back(id);
    }
  }

  bool can_hold(size_t id) const {
    const Dir &d = dirs_[id];
    return !d.hidden && d.depth < deepest_ && d.children.size() < d.size &&
           kLongestDosPath - d.dos_path - 1 >= 2;
  }

  void place(size_t id, size_t parent_id) {
    Dir &d = dirs_[id];
    Dir &parent = dirs_[parent_id];
    d.parent = parent_id;
    d.depth = parent.depth + 1;
    int room = kLongestDosPath - parent.dos_path - 1;
    std::string name =
        d.hidden ? std::string(rng_.pick(kDotDirs)) : dir_name(rng_, d.depth, shape_);
    if (dos_length(name) > room || (!d.hidden && name[0] == '.')) {
      name = dos_base(rng_, "D");
      if (static_cast<int>(name.size()) > room) name.resize(static_cast<size_t>(room));
    }
    name = unique(name, taken_[parent_id]);
    if (dos_length(name) > room) name = unique(std::string("D"), taken_[parent_id]);
    d.name = name;
    d.path = parent_id == 0 ? name : parent.path + "/" + name;
    d.dos_path = parent.dos_path + 1 + dos_length(name);
    parent.children.push_back(id);
  }

  void fill(size_t id) {
    const Dir &dir = dirs_[id];
    int fd = openat(root_fd_, dir.path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) die(dir.path);
    std::unordered_set<std::string> &taken = taken_[id];
    for (size_t child : dir.children) {
      if (mkdirat(fd, dirs_[child].name.c_str(), 0755) != 0) die(dirs_[child].path);
      count_dir(dirs_[child]);
    }
    for (size_t i = dir.children.size(); i < dir.size; i++) {
      if (rng_.chance(2))
        add_link(fd, dir, taken);
      else
        add_file(fd, dir, taken);
    }
    close(fd);
    taken_.erase(id);  // only needed while the directory is being filled
    stats_.entries += dir.size;
    if (dir.size > stats_.biggest) stats_.biggest = dir.size;
    if (dir.size == 1) stats_.single++;
  }

  void count_dir(const Dir &d) {
    stats_.dirs++;
    stats_.per_depth[d.depth]++;
    if (static_cast<uint64_t>(d.depth) > stats_.deepest)
      stats_.deepest = static_cast<uint64_t>(d.depth);
    if (d.hidden)
      stats_.hidden_dirs++;
    else
      stats_.walked_dirs++;
  }

  std::string unique(const std::string &wanted, std::unordered_set<std::string> &taken) {
    std::string name = wanted;
    for (uint32_t n = 1;; n++) {
      std::string key = name;
      lower_in_place(key);
      if (taken.insert(key).second) return name;
      // Numbered the way a user numbers copies, keeping an 8.3 name within 8.3.
      std::string number = digits(n, n < 10 ? 1 : n < 100 ? 2 : n < 1000 ? 3 : 4);
      size_t dot = wanted.rfind('.');
      bool has_ext = dot != std::string::npos && dot != 0;
      std::string base = has_ext ? wanted.substr(0, dot) : wanted;
      std::string ext = has_ext ? wanted.substr(dot) : "";
      if (dos_length(wanted) == static_cast<int>(wanted.size())) {
        size_t keep = 8 - number.size();
        if (base.size() > keep) base.resize(keep);
        name = base + number + ext;
      } else {
        name = base + " " + number + ext;
      }
    }
  }

  // A link to a directory (never entered by any walker here), to a file, or to nothing.
  void add_link(int fd, const Dir &dir, std::unordered_set<std::string> &taken) {
    static const char *const kLinkNames[] = {"CURRENT",  "LATEST", "link",     "shortcut to tools",
                                             "LINK.TXT", "ALIAS",  "previous", "STABLE"};
    uint32_t kind = rng_.below(10);
    // The root's links stay inside the tree too.
    const char *target = kind < 3 && dir.depth > 0 ? ".."
                         : kind < 5                ? "."
                         : kind < 8                ? "../README.TXT"
                                                   : "gone.txt";
    std::string name = unique(rng_.pick(kLinkNames), taken);
    if (symlinkat(target, fd, name.c_str()) != 0) die(dir.path + "/" + name);
    stats_.links++;
  }

  void add_file(int fd, const Dir &dir, std::unordered_set<std::string> &taken) {
    std::string name = unique(file_name(rng_), taken);
    // One call per file: the tree's files are empty.
    if (mknodat(fd, name.c_str(), S_IFREG | 0644, 0) != 0) die(dir.path + "/" + name);
    stats_.files++;
  }

  Rng rng_;
  uint64_t total_;
  std::string root_;
  Shape shape_;
  int deepest_;
  int root_fd_ = -1;
  std::vector<Dir> dirs_;
  std::unordered_map<size_t, std::unordered_set<std::string>> taken_;
  Stats stats_;
};

[[noreturn]] void usage() {
  std::fprintf(stderr,
               "usage: gen_tree [--seed N] [--shape wide|small|deep] ENTRIES DIR\n"
               "Creates DIR holding a tree of ENTRIES entries (files, directories, links).\n");
  std::exit(2);
}

bool parse_number(const char *text, uint64_t &out) {
  char *end = nullptr;
  errno = 0;
  unsigned long long value = std::strtoull(text, &end, 10);
  if (errno != 0 || end == text || *end != 0) return false;
  out = value;
  return true;
}

}  // namespace

int main(int argc, char **argv) {
  uint64_t seed = 1, entries = 0;
  Shape shape = Shape::wide;
  std::vector<const char *> positional;
  for (int i = 1; i < argc; i++) {
    if (std::strcmp(argv[i], "--seed") == 0 && i + 1 < argc) {
      if (!parse_number(argv[++i], seed)) usage();
    } else if (std::strcmp(argv[i], "--shape") == 0 && i + 1 < argc) {
      std::string name = argv[++i];
      if (name == "wide")
        shape = Shape::wide;
      else if (name == "small")
        shape = Shape::small;
      else if (name == "deep")
        shape = Shape::deep;
      else
        usage();
    } else if (argv[i][0] == '-' && argv[i][1] != 0) {
      usage();
    } else {
      positional.push_back(argv[i]);
    }
  }
  if (positional.size() != 2 || !parse_number(positional[0], entries)) usage();
  Stats s = Generator(seed, entries, positional[1], shape).run();
  std::printf(
      "entries=%llu dirs=%llu files=%llu links=%llu hidden_dirs=%llu walked_dirs=%llu "
      "deepest=%llu biggest=%llu single=%llu\n",
      (unsigned long long)s.entries, (unsigned long long)s.dirs, (unsigned long long)s.files,
      (unsigned long long)s.links, (unsigned long long)s.hidden_dirs,
      (unsigned long long)s.walked_dirs, (unsigned long long)s.deepest,
      (unsigned long long)s.biggest, (unsigned long long)s.single);
  std::printf("dirs_per_depth=");
  for (int d = 1; d <= static_cast<int>(s.deepest); d++)
    std::printf("%s%llu", d > 1 ? "," : "", (unsigned long long)s.per_depth[d]);
  std::printf("\n");
  return 0;
}
