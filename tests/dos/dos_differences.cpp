// Line by line: every rule looks at one whole line and the drive its letter names, so a line
// on another drive, or below the root, is never touched by a rule for a root.
#include "tests/dos/dos_differences.h"

#include <cctype>

namespace dos_test {

namespace {

// The letter must match exactly, case included. The pointer goes into DRIVES, so it holds only
// while that vector lives unchanged. Text without a colon in second place, such as a usage message
// or an empty line, gives nullptr, and every rule leaves such a line alone.
const Drive *drive_of(const std::string &line, const std::vector<Drive> &drives) {
  if (line.size() < 2 || line[1] != ':') return nullptr;
  for (const Drive &drive : drives)
    if (drive.letter == line[0]) return &drive;
  return nullptr;
}

std::string root_line(const Drive &drive, const std::string &name) {
  return std::string(1, drive.letter) + ":\\" + name;
}

// RULE may change the line and says whether it stays.
template <typename Rule>
std::string each_line(const std::string &out, Rule rule) {
  // RULE gets a copy of the line without its CR LF, so it can compare whole lines and shorten them
  // at the end; the CR LF is put back only on lines that stay.
  std::string result;
  size_t at = 0;
  while (at < out.size()) {
    size_t end = out.find("\r\n", at);
    // A last piece without a line end is kept as it is: it is itself a difference to see.
    if (end == std::string::npos) {
      result += out.substr(at);
      break;
    }
    std::string line = out.substr(at, end - at);
    if (rule(line)) result += line + "\r\n";
    at = end + 2;
  }
  return result;
}

}  // namespace

std::string normalise_dos_lines(const std::string &out, const std::vector<Drive> &drives,
                                Tally *tally) {
  // With no tally given, the counts go to a local that is thrown away, so the rules can count
  // without testing for null.
  Tally ignored;
  Tally &count = tally != nullptr ? *tally : ignored;
  return each_line(out, [&](std::string &line) {
    const Drive *drive = drive_of(line, drives);
    if (drive == nullptr) return true;
    if (drive->medium == Medium::kFolder) {
      if (line == root_line(*drive, ".") || line == root_line(*drive, "..")) {
        count.root_dot_entries++;
        return false;
      }
      if (line == root_line(*drive, std::string(1, drive->letter) + "_DRIVE")) {
        count.invented_labels++;
        return false;
      }
      return true;
    }
    // For D:\SUB\README. the last backslash is at 6 and the leaf is "README.", which loses its
    // dot. The size test spares "." and also keeps back() off an empty leaf; ".." has to be named.
    size_t name = line.rfind('\\');
    std::string leaf = name == std::string::npos ? "" : line.substr(name + 1);
    if (leaf.size() > 1 && leaf != ".." && leaf.back() == '.') {
      line.pop_back();
      count.trailing_dots++;
    }
    return true;
  });
}

std::string normalise_linux_lines(const std::string &out, const std::vector<Drive> &drives,
                                  Tally *tally) {
  Tally ignored;
  Tally &count = tally != nullptr ? *tally : ignored;
  return each_line(out, [&](std::string &line) {
    // An empty label must be ruled out before the comparison, since root_line would then give the
    // bare "D:\".
    const Drive *drive = drive_of(line, drives);
    // The emulator's CD-ROM drives do return their label.
    if (drive == nullptr || drive->medium == Medium::kFolder || drive->medium == Medium::kCdRom ||
        drive->label.empty() || line != root_line(*drive, drive->label))
      return true;
    count.image_labels++;
    return false;
  });
}

std::string neutral_alias_numbers(const std::string &out, const std::vector<Drive> &drives) {
  return each_line(out, [&](std::string &line) {
    const Drive *drive = drive_of(line, drives);
    if (drive == nullptr || drive->medium != Medium::kFolder) return true;
    std::string result;
    for (size_t i = 0; i < line.size(); i++) {
      result += line[i];
      if (line[i] != '~' || i + 1 >= line.size() ||
          !isdigit(static_cast<unsigned char>(line[i + 1])))
        continue;
      // The whole run of digits becomes one #, so ~9 and ~10 read the same. The inner loop stops
      // on the last digit and the outer i++ steps past it.
      result += '#';
      while (i + 1 < line.size() && isdigit(static_cast<unsigned char>(line[i + 1]))) i++;
    }
    line = result;
    return true;
  });
}

Comparable comparable(const std::string &dos_out, const std::string &linux_out,
                      const std::vector<Drive> &drives, Tally *tally) {
  Comparable result = {normalise_dos_lines(dos_out, drives, tally),
                       normalise_linux_lines(linux_out, drives, tally)};
  // Returning here keeps the real alias numbers whenever the lines already agree.
  if (result.dos == result.linux) return result;
  Comparable neutral = {neutral_alias_numbers(result.dos, drives),
                        neutral_alias_numbers(result.linux, drives)};
  // One is added per call, however many numbers differed. The neutral pair is returned even when
  // it still disagrees, so a failure then shows ~#.
  if (neutral.dos == neutral.linux && tally != nullptr) tally->alias_numberings++;
  return neutral;
}

std::string describe(const Tally &tally) {
  std::string text;
  auto add = [&](const char *what, int count) {
    if (count == 0) return;
    if (!text.empty()) text += ", ";
    text += std::string(what) + " " + std::to_string(count);
  };
  add("root . and .. lines (DOS)", tally.root_dot_entries);
  add("X_DRIVE label lines (DOS)", tally.invented_labels);
  add("trailing dots (DOS)", tally.trailing_dots);
  add("image label lines (Linux)", tally.image_labels);
  add("runs agreeing only with alias numbers neutral", tally.alias_numberings);
  return text.empty() ? "nothing" : text;
}

std::string lf_line_ends(const std::string &text) {
  std::string result;
  // A CR goes only when an LF follows it directly; a lone CR, or one as the last byte, stays.
  for (size_t i = 0; i < text.size(); i++)
    if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) result += text[i];
  return result;
}

}  // namespace dos_test
