// Builds the named trees as host folders and as FAT images. Images are made with mtools only,
// except for names holding a blank, which mtools would store as long names: those are created
// under a stand-in byte and patched to the blank in the raw directory slot afterwards.
#include "tests/e2e/fixtures.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "tests/e2e/process.h"

namespace e2e {

namespace fs = std::filesystem;

const char *kind_name(Kind kind) {
  switch (kind) {
    case kFolder: return "folder";
    case kImage: return "fat12";
    case kImage16: return "fat16";
    case kImage32: return "fat32";
    default: return "kinds";
  }
}

namespace {

// mtools stores a name holding this byte as it stands; it is swapped for the blank afterwards.
constexpr char kBlankStandIn = '$';

std::string parent_of(const std::string &path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? "" : path.substr(0, slash);
}

std::string leaf_of(const std::string &path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Every node's parent must be a directory of the tree, and no path may come twice.
std::string check_shape(const Tree &tree) {
  std::map<std::string, NodeType> types;
  for (const Node &node : tree.nodes) {
    std::string path = node.path;
    if (path.empty() || path.front() == '/' || path.back() == '/')
      return std::string("bad node path '") + node.path + "'";
    if (!types.emplace(path, node.type).second) return "node '" + path + "' given twice";
  }
  for (const Node &node : tree.nodes) {
    std::string parent = parent_of(node.path);
    if (parent.empty()) continue;
    auto it = types.find(parent);
    if (it == types.end() || it->second != NodeType::kDirectory)
      return "the parent of '" + std::string(node.path) + "' is not a directory of the tree";
  }
  return "";
}

std::string file_content(const Node &node) { return std::string(node.path) + "\r\n"; }

std::string write_file(const std::string &path, const std::string &content) {
  std::ofstream out(path, std::ios::binary);
  out << content;
  out.close();
  return out ? "" : "cannot write " + path;
}

// An 8.3 name as DOS stores it: upper case, 1 to 8 bytes, optionally a dot and 1 to 3 bytes,
// no byte DOS forbids. A blank is allowed (it is patched in), but not first and not with the
// stand-in byte.
bool storable_short_name(const std::string &name) {
  if (name.empty() || name.front() == ' ' || name.front() == '.') return false;
  if (name.find(kBlankStandIn) != std::string::npos) return false;
  size_t dot = name.find('.');
  std::string base = name.substr(0, dot);
  std::string ext = dot == std::string::npos ? "" : name.substr(dot + 1);
  if (base.empty() || base.size() > 8 || ext.size() > 3) return false;
  if (dot != std::string::npos && ext.empty()) return false;
  for (unsigned char c : base + ext) {
    if (c < 0x20 || (c >= 'a' && c <= 'z') || strchr("\"*+,./:;<=>?[\\]|", c) != nullptr)
      return false;
  }
  return true;
}

// The 11 bytes of a directory slot's name: base blank-padded to 8, extension to 3.
std::string slot_name(const std::string &name) {
  size_t dot = name.find('.');
  std::string base = name.substr(0, dot);
  std::string ext = dot == std::string::npos ? "" : name.substr(dot + 1);
  base.resize(8, ' ');
  ext.resize(3, ' ');
  return base + ext;
}

std::string stand_in(std::string path) {
  std::replace(path.begin(), path.end(), ' ', kBlankStandIn);
  return path;
}

std::string run_tool(const std::vector<std::string> &argv) {
  RunRequest request;
  request.argv = argv;
  for (char **e = environ; *e != nullptr; e++) request.env.emplace_back(*e);
  request.env.emplace_back("MTOOLS_SKIP_CHECK=1");
  request.timeout_seconds = 60;
  RunResult result = run_program(request);
  if (!result.failure.empty()) return argv[0] + ": " + result.failure;
  if (!result.exited || result.status != 0) {
    std::ostringstream why;
    for (const auto &a : argv) why << a << ' ';
    why << "failed (status " << result.status << ", signal " << result.signal
        << "): " << result.err;
    return why.str();
  }
  return "";
}

}  // namespace

std::string check_tree(const Tree &tree, Kind kind) {
  if (std::string why = check_shape(tree); !why.empty()) return why;
  if (kind == kFolder) {
    if (tree.label != nullptr) return "a host folder has no volume label";
    for (const Node &node : tree.nodes) {
      if ((node.flags & (kHidden | kSystem)) != 0)
        return std::string("'") + node.path +
               "': a folder makes hidden and system entries by name and kind, not by flag";
    }
    return "";
  }
  if ((kind & kImages) == 0 || (kind & (kind - 1)) != 0) return "not one volume kind";
  for (const Node &node : tree.nodes) {
    if (node.type == NodeType::kSymlink || node.type == NodeType::kFifo)
      return std::string("'") + node.path + "': a FAT image holds no links or FIFOs";
    if ((node.flags & kNoAccess) != 0)
      return std::string("'") + node.path + "': a FAT image has no permissions";
    if (!storable_short_name(leaf_of(node.path)))
      return std::string("'") + node.path + "' is not a name a FAT image stores as it stands";
  }
  return "";
}

std::string build_folder(const Tree &tree, const std::string &dir) {
  if (std::string why = check_tree(tree, kFolder); !why.empty()) return why;
  if (mkdir(dir.c_str(), 0755) != 0) return "mkdir " + dir + ": " + strerror(errno);
  for (const Node &node : tree.nodes) {
    std::string host = dir + "/" + node.path;
    switch (node.type) {
      case NodeType::kDirectory:
        if (mkdir(host.c_str(), 0755) != 0) return "mkdir " + host + ": " + strerror(errno);
        break;
      case NodeType::kFile:
        if (std::string why = write_file(host, file_content(node)); !why.empty()) return why;
        break;
      case NodeType::kSymlink:
        if (node.target == nullptr) return "link '" + host + "' has no target";
        if (symlink(node.target, host.c_str()) != 0)
          return "symlink " + host + ": " + strerror(errno);
        break;
      case NodeType::kFifo:
        if (mkfifo(host.c_str(), 0644) != 0) return "mkfifo " + host + ": " + strerror(errno);
        break;
    }
  }
  // Modes last and deepest first, so that nothing above is locked before its content exists.
  std::vector<const Node *> ordered;
  for (const Node &node : tree.nodes) ordered.push_back(&node);
  std::stable_sort(ordered.begin(), ordered.end(),
                   [](const Node *a, const Node *b) { return strlen(a->path) > strlen(b->path); });
  for (const Node *node : ordered) {
    if ((node->flags & (kReadOnly | kNoAccess)) == 0) continue;
    bool is_dir = node->type == NodeType::kDirectory;
    mode_t mode = (node->flags & kNoAccess) != 0 ? 0 : is_dir ? 0555 : 0444;
    std::string host = dir + "/" + node->path;
    if (chmod(host.c_str(), mode) != 0) return "chmod " + host + ": " + strerror(errno);
  }
  return "";
}

std::string build_image(const Tree &tree, const std::string &image, Kind kind) {
  if (std::string why = check_tree(tree, kind); !why.empty()) return why;
  // Sizes that give each FAT type the cluster count its own rule asks for.
  std::vector<std::string> mkfs;
  switch (kind) {
    case kImage: mkfs = {"mkfs.fat", "-C", image, "1440"}; break;
    case kImage16: mkfs = {"mkfs.fat", "-F", "16", "-C", image, "16384"}; break;
    case kImage32: mkfs = {"mkfs.fat", "-F", "32", "-s", "1", "-C", image, "34000"}; break;
    default: return std::string("not an image kind: ") + kind_name(kind);
  }
  if (std::string why = run_tool(mkfs); !why.empty()) return why;

  std::string source = image + ".content";
  // Each directory's children: directories first, then files, each bytewise by name.
  std::map<std::string, std::vector<const Node *>> children;
  for (const Node &node : tree.nodes) children[parent_of(node.path)].push_back(&node);
  for (auto &[parent, list] : children) {
    std::sort(list.begin(), list.end(), [](const Node *a, const Node *b) {
      bool a_dir = a->type == NodeType::kDirectory, b_dir = b->type == NodeType::kDirectory;
      if (a_dir != b_dir) return a_dir;
      return leaf_of(a->path) < leaf_of(b->path);
    });
  }
  std::vector<std::string> pending = {""};
  while (!pending.empty()) {
    std::string dir = pending.front();
    pending.erase(pending.begin());
    for (const Node *node : children[dir]) {
      std::string target = "::/" + stand_in(node->path);
      if (node->type == NodeType::kDirectory) {
        if (std::string why = run_tool({"mmd", "-i", image, target}); !why.empty()) return why;
        pending.push_back(node->path);
      } else {
        if (std::string why = write_file(source, file_content(*node)); !why.empty()) return why;
        if (std::string why = run_tool({"mcopy", "-i", image, source, target}); !why.empty())
          return why;
      }
    }
  }
  unlink(source.c_str());
  for (const Node &node : tree.nodes) {
    std::vector<std::string> argv = {"mattrib", "-i", image};
    if ((node.flags & kHidden) != 0) argv.push_back("+h");
    if ((node.flags & kSystem) != 0) argv.push_back("+s");
    if ((node.flags & kReadOnly) != 0) argv.push_back("+r");
    if (argv.size() == 3) continue;
    argv.push_back("::/" + stand_in(node.path));
    if (std::string why = run_tool(argv); !why.empty()) return why;
  }
  if (tree.label != nullptr) {
    if (std::string why = run_tool({"mlabel", "-i", image, std::string("::") + tree.label});
        !why.empty())
      return why;
  }

  // Names with a blank: every slot that holds the stand-in form gets the blank back.
  bool any_blank = false;
  for (const Node &node : tree.nodes) any_blank |= strchr(leaf_of(node.path).c_str(), ' ') != 0;
  if (!any_blank) return "";
  std::string bytes = read_whole_file(image);
  for (const Node &node : tree.nodes) {
    std::string leaf = leaf_of(node.path);
    if (leaf.find(' ') == std::string::npos) continue;
    std::string from = slot_name(stand_in(leaf)), to = slot_name(leaf);
    int patched = 0;
    for (size_t at = bytes.find(from); at != std::string::npos; at = bytes.find(from, at + 1)) {
      if (at % 32 != 0) continue;
      bytes.replace(at, from.size(), to);
      patched++;
    }
    if (patched == 0) return "no directory slot for '" + std::string(node.path) + "' to patch";
  }
  std::ofstream out(image, std::ios::binary | std::ios::trunc);
  out << bytes;
  out.close();
  return out ? "" : "cannot rewrite " + image;
}

TempDir::TempDir() {
  const char *base = getenv("TMPDIR");
  std::string pattern =
      std::string(base != nullptr && *base != 0 ? base : "/tmp") + "/dirscan-e2e-XXXXXX";
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back(0);
  if (mkdtemp(buffer.data()) != nullptr) {
    path_ = buffer.data();
    chmod(path_.c_str(), 0755);
  }
}

TempDir::~TempDir() {
  if (path_.empty()) return;
  // Locked folders are opened up on the way down (each before the iterator enters it), so that
  // an unprivileged run can clean up too.
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(
           path_, fs::directory_options::skip_permission_denied, ec);
       it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (it->is_directory(ec) && !it->is_symlink(ec)) chmod(it->path().c_str(), 0755);
  }
  fs::remove_all(path_, ec);
}

std::string read_whole_file(const std::string &path) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) return "";
  std::string bytes(static_cast<size_t>(in.tellg()), '\0');
  in.seekg(0);
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  bytes.resize(static_cast<size_t>(in.gcount()));
  return bytes;
}

}  // namespace e2e
