// Display output taken a run at a time: in every output form, whatever the bytes of the run,
// standard output gets exactly what the same bytes give one at a time (the long-standing path,
// the witness here), also where a run meets the end of the console's buffer.
#include "platform/host/terminal/console.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/platform.h"
#include "tests/support/files.h"

namespace {

using Pieces = std::vector<std::string>;

// Standard output of WRITE, run with the console started in MODE, standard output a file.
template <typename Write>
std::string output_of(const host::OutputMode &mode, const std::string &file, Write write) {
  fflush(stdout);
  int saved = dup(1);
  int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  dup2(fd, 1);
  close(fd);
  host::start_console(false, mode);
  write();
  host::flush_output();
  dup2(saved, 1);
  close(saved);
  return support::read_file(file);
}

std::string by_bytes(const host::OutputMode &mode, const std::string &file, const Pieces &pieces) {
  return output_of(mode, file, [&] {
    for (const std::string &piece : pieces)
      for (char c : piece) dos_display_output(static_cast<u8>(c));
  });
}

std::string by_runs(const host::OutputMode &mode, const std::string &file, const Pieces &pieces) {
  return output_of(mode, file, [&] {
    for (const std::string &piece : pieces)
      dos_display_text(reinterpret_cast<const u8 *>(piece.data()), static_cast<u16>(piece.size()));
  });
}

// A result line as the walk writes it: drive, directory, backslash, name, line end.
Pieces line(const std::string &directory, const std::string &name) {
  return {"C:", directory, "\\", name, "\r\n"};
}

Pieces operator+(Pieces a, const Pieces &b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

struct Mode {
  const char *name;
  host::OutputMode mode;
};

const Mode kModes[] = {
    {"CR LF", {host::LineEnd::crlf, false, host::ResultForm::printed}},
    {"LF", {host::LineEnd::lf, false, host::ResultForm::printed}},
    {"NUL", {host::LineEnd::nul, false, host::ResultForm::printed}},
    {"JSON", {host::LineEnd::lf, false, host::ResultForm::json}},
    {"host paths", {host::LineEnd::lf, false, host::ResultForm::host_path}},
    {"long names", {host::LineEnd::crlf, true, host::ResultForm::printed}},
    {"long names, NUL", {host::LineEnd::nul, true, host::ResultForm::printed}},
};

TEST(DisplayText, WritesWhatTheSameBytesWriteOneByOne) {
  struct Case {
    const char *name;
    Pieces pieces;
  };
  Pieces many;  // more than the console's buffer holds, so that runs meet its end
  for (int i = 0; i < 12000; i++)
    for (const std::string &piece :
         line("\\SOME\\DEEPER\\DIRECTORY", "F" + std::to_string(i) + ".TXT"))
      many.push_back(piece);
  const Case cases[] = {
      {"plain lines", line("", "EDIT.COM") + line("\\TOOLS\\OLD", "EDIT.COM")},
      {"an empty run", {"C:", "", "\\", "A", "\r\n"}},
      {"code page bytes in a name", line("\\CAF\x82", "\x81\xE1\xFF.TXT")},
      {"control bytes and DEL", line("\\X", "\x01\x1F\x7F.\x07")},
      {"a lone CR and a lone LF", {"C:\\A\r", "B\nC", "\r\n"}},
      {"line ends inside a run", {"C:\\A\r\nC:\\B\r\n", "C:\\C\r\n"}},
      {"runs of every length up to 40",
       [] {
         Pieces p;
         for (int n = 0; n <= 40; n++)
           p = p + Pieces{std::string(size_t(n), char('a' + n % 26)), "\r\n"};
         return p;
       }()},
      {"a long run", {"C:", "\\" + std::string(300, 'D'), "\\", "N", "\r\n"}},
      {"past the end of the buffer", many},
  };
  support::TempDir tmp;
  const std::string file = tmp.file("out");
  for (const Mode &m : kModes) {
    for (const Case &c : cases) {
      SCOPED_TRACE(std::string(m.name) + ": " + c.name);
      const std::string expected = by_bytes(m.mode, file, c.pieces);
      ASSERT_FALSE(expected.empty());
      EXPECT_EQ(by_runs(m.mode, file, c.pieces), expected);
    }
  }
}

// The common case pinned by its bytes, so that the witness above cannot drift with it.
TEST(DisplayText, PlainLinesGoOutAsTheyAre) {
  support::TempDir tmp;
  const Pieces pieces = line("\\TOOLS", "EDIT.COM") + line("\\TOOLS", "CAF\x82.TXT");
  EXPECT_EQ(by_runs(kModes[0].mode, tmp.file("out"), pieces),
            "C:\\TOOLS\\EDIT.COM\r\nC:\\TOOLS\\CAF\xC3\xA9.TXT\r\n");
  EXPECT_EQ(by_runs(kModes[1].mode, tmp.file("out"), pieces),
            "C:\\TOOLS\\EDIT.COM\nC:\\TOOLS\\CAF\xC3\xA9.TXT\n");
}

}  // namespace
