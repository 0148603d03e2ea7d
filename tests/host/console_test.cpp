// Display output taken a run at a time (counted, or up to a zero): in every output form,
// whatever the bytes of the run, standard output gets exactly what the same bytes give one at a
// time (the long-standing path, the witness here), also where a run meets the end of the
// console's buffer.
#include "platform/host/terminal/console.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "platform/host/names/code_page.h"
#include "platform/host/terminal/result_forms.h"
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

// A piece that begins with this goes out, without it, as one result line of the long-name walk.
const std::string kWholeLine("\0line:", 6);

// PIECE as a whole line, when it is one: true after writing it.
bool wrote_whole_line(const std::string &piece) {
  if (piece.compare(0, kWholeLine.size(), kWholeLine) != 0) return false;
  dos_write_line(reinterpret_cast<const u8 *>(piece.data()) + kWholeLine.size(),
                 static_cast<u16>(piece.size() - kWholeLine.size()));
  return true;
}

std::string by_bytes(const host::OutputMode &mode, const std::string &file, const Pieces &pieces) {
  return output_of(mode, file, [&] {
    for (const std::string &piece : pieces)
      if (!wrote_whole_line(piece))
        for (char c : piece) dos_display_output(static_cast<u8>(c));
  });
}

std::string by_runs(const host::OutputMode &mode, const std::string &file, const Pieces &pieces) {
  return output_of(mode, file, [&] {
    for (const std::string &piece : pieces)
      if (!wrote_whole_line(piece))
        dos_display_text(reinterpret_cast<const u8 *>(piece.data()),
                         static_cast<u16>(piece.size()));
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

// What a DOS screen shows for PIECES where lines end in CR LF, written independently of the
// console: each byte as it is, or as its glyph or code page character in UTF-8 (bytes above
// ASCII stay as they are with long names, which are UTF-8 already); whole lines with their
// control bytes as glyphs.
std::string screen_form(const Pieces &pieces, bool long_names) {
  std::string out;
  char bytes[3];
  for (const std::string &piece : pieces) {
    bool whole = piece.compare(0, kWholeLine.size(), kWholeLine) == 0;
    for (size_t i = whole ? kWholeLine.size() : 0; i < piece.size(); i++) {
      uint8_t c = static_cast<uint8_t>(piece[i]);
      bool control = c < 0x20 || c == 0x7F;
      if (whole)
        out.append(bytes, control ? host::cp437_glyph_to_utf8(c, bytes) : (bytes[0] = char(c), 1));
      else if ((c == '\r' || c == '\n') || (!control && c < 0x80) || (c >= 0x80 && long_names))
        out += char(c);
      else
        out.append(bytes, host::cp437_screen_to_utf8(c, bytes));
    }
    if (whole) out += "\r\n";
  }
  return out;
}

// The same, each piece handed over as zero-terminated text.
std::string by_asciiz(const host::OutputMode &mode, const std::string &file, const Pieces &pieces) {
  return output_of(mode, file, [&] {
    for (const std::string &piece : pieces)
      if (!wrote_whole_line(piece)) dos_display_asciiz(reinterpret_cast<const u8 *>(piece.c_str()));
  });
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
  Pieces many;         // more than the console's buffer holds, so that runs meet its end
  Pieces many_turned;  // the same with bytes that grow as they are shown, and whole lines
  for (int i = 0; i < 12000; i++) {
    for (const std::string &piece : line("\\\xC9\xCD\xBB\x01", "\x82" + std::to_string(i)))
      many_turned.push_back(piece);
    if (i % 1000 == 0) many_turned.push_back(kWholeLine + "C:\\WHOLE\x01" + std::to_string(i));
  }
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
      {"a lone CR, then a line end of its own", {"C:\\A\r", "\r\n", "C:\\B", "\r\n", "\n"}},
      {"line ends inside a run", {"C:\\A\r\nC:\\B\r\n", "C:\\C\r\n"}},
      {"runs of every length up to 40",
       [] {
         Pieces p;
         for (int n = 0; n <= 40; n++)
           p = p + Pieces{std::string(size_t(n), char('a' + n % 26)), "\r\n"};
         return p;
       }()},
      {"a long run", {"C:", "\\" + std::string(300, 'D'), "\\", "N", "\r\n"}},
      // Runs are taken sixteen bytes at a time: a byte at either edge of the printable range,
      // or just past it, at every place of runs up to 48 bytes, the last sixteen included.
      {"runs of 1 to 48 with one byte of another kind at every place",
       [] {
         Pieces p;
         for (char c : {'\x01', '\x1f', ' ', '~', '\x7f', '\x80', '\xff', '\r', '\n'})
           for (size_t n = 1; n <= 48; n++)
             for (size_t at = 0; at < n; at++) {
               std::string run(n, char('A' + n % 26));
               run[at] = c;
               p.push_back(run);
               p.push_back("\r\n");
             }
         return p;
       }()},
      {"past the end of the buffer", many},
      {"past the end of the buffer, bytes that grow, whole lines between", many_turned},
      {"whole lines with a control byte, DEL or neither at every place up to 40",
       [] {
         Pieces p;
         for (char c : {'\x01', '\x1f', '\x7f', ' ', '\x80', '\xff'})
           for (size_t n = 0; n <= 40; n++)
             p.push_back(kWholeLine + std::string(n, 'a') + c + std::string(40 - n, 'b'));
         return p;
       }()},
      {"whole lines among runs",
       {"C:", "\\A\x82", "\r\n", kWholeLine + "C:\\L\x82NG", "C:\\B", "\r\n", kWholeLine + "X"}},
  };
  support::TempDir tmp;
  const std::string file = tmp.file("out");
  for (const Mode &m : kModes) {
    for (const Case &c : cases) {
      SCOPED_TRACE(std::string(m.name) + ": " + c.name);
      const std::string expected = by_bytes(m.mode, file, c.pieces);
      ASSERT_FALSE(expected.empty());
      EXPECT_EQ(by_runs(m.mode, file, c.pieces), expected);
      EXPECT_EQ(by_asciiz(m.mode, file, c.pieces), expected);
      // Where lines end in CR LF, bytes wait in the buffer to be shown: both ways must still
      // give what the screen shows.
      if (m.mode.end == host::LineEnd::crlf) {
        const std::string shown = screen_form(c.pieces, m.mode.long_names);
        EXPECT_TRUE(expected == shown)
            << "byte by byte, " << expected.size() << " bytes, " << shown.size() << " expected";
      }
    }
  }
}

// Zero-terminated text is read sixteen bytes at a time where they lie in one page: text that
// ends at the end of a page, with nothing readable behind it, is written whole all the same.
TEST(DisplayText, TextAtThePageEnd) {
  const size_t page = size_t(sysconf(_SC_PAGESIZE));
  void *area = mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(area, MAP_FAILED);
  ASSERT_EQ(mprotect(static_cast<char *>(area) + page, page, PROT_NONE), 0);
  support::TempDir tmp;
  for (size_t n = 0; n <= 20; n++) {
    SCOPED_TRACE("text of " + std::to_string(n) + " bytes");
    const std::string text = std::string(n, 'N') + (n > 3 ? "\x82" : "");
    u8 *at = static_cast<u8 *>(area) + page - text.size() - 1;
    memcpy(at, text.c_str(), text.size() + 1);
    const std::string out = output_of(kModes[1].mode, tmp.file("out"), [&] {
      dos_display_asciiz(at);
      dos_display_asciiz(at + text.size());  // the zero alone
    });
    EXPECT_EQ(out, std::string(n, 'N') + (n > 3 ? "\xC3\xA9" : ""));
  }
  munmap(area, 2 * page);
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

// A whole line of the long-name walk is looked at and copied sixteen bytes at a time: lines of
// every length to 48 with a byte of each kind at every place, each ending where its page does
// (nothing readable behind it), in every line end, against what each byte must become: as it
// is with NUL ends, else a control byte or DEL as its glyph.
TEST(WriteLine, EveryLengthWithAnyByteAtEveryPlace) {
  const size_t page = size_t(sysconf(_SC_PAGESIZE));
  void *area = mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(area, MAP_FAILED);
  ASSERT_EQ(mprotect(static_cast<char *>(area) + page, page, PROT_NONE), 0);
  u8 *end = static_cast<u8 *>(area) + page;
  support::TempDir tmp;
  const Mode *printed[] = {&kModes[0], &kModes[1], &kModes[2], &kModes[5], &kModes[6]};
  for (const Mode *m : printed) {
    std::string expected;
    const std::string out = output_of(m->mode, tmp.file("out"), [&] {
      for (char c : {'\x01', '\x1f', '\x7f', ' ', '~', '\x80', '\xff'})
        for (size_t n = 1; n <= 48; n++)
          for (size_t at = 0; at < n; at++) {
            std::string text(n, char('a' + n % 26));
            text[at] = c;
            memcpy(end - n, text.data(), n);
            dos_write_line(end - n, static_cast<u16>(n));
            char bytes[3];
            for (char b : text) {
              uint8_t u = uint8_t(b);
              if (m->mode.end != host::LineEnd::nul && (u < 0x20 || u == 0x7F))
                expected.append(bytes, host::cp437_glyph_to_utf8(u, bytes));
              else
                expected += b;
            }
            expected += m->mode.end == host::LineEnd::crlf ? "\r\n"
                        : m->mode.end == host::LineEnd::lf ? std::string("\n")
                                                           : std::string(1, '\0');
          }
    });
    EXPECT_TRUE(out == expected) << m->name << ": " << out.size() << " bytes, " << expected.size()
                                 << " expected";
  }
  munmap(area, 2 * page);
}

// Output of many buffers, into a file at its start, into a file that holds bytes already
// (appended to, or written at its offset), and into a pipe: every line once, in order, in each
// form, against the form computed here line by line. Into a file, a write that only makes room
// ends where a 64 KiB block of the file ends (the page cache's cheap case): the file's size in
// the middle of the run shows it, wherever the run began and after a flush of everything.
TEST(Console, ManyBuffersOfLinesInOrder) {
  struct Destination {
    const char *name;
    size_t held;  // bytes in the file before the run
    bool append, pipe;
  };
  const Destination destinations[] = {
      {"a new file", 0, false, false},
      {"a file appended to", 100, true, false},
      {"a file written at its offset", 70000, false, false},
      {"a pipe", 0, false, true},
  };
  const Mode *modes[] = {&kModes[0], &kModes[1], &kModes[2], &kModes[3], &kModes[4]};
  constexpr int kLines = 60000;  // some 1.6 MB, six buffers and more
  support::TempDir tmp;
  const std::string file = tmp.file("out");
  for (const Destination &d : destinations) {
    for (const Mode *m : modes) {
      SCOPED_TRACE(std::string(d.name) + ", " + m->name);
      const std::string held(d.held, 'h');
      std::string expected = held;
      for (int i = 0; i < kLines; i++) {
        const std::string text = "C:\\DIR" + std::to_string(i % 97) + "\\F" + std::to_string(i) +
                                 (i % 3 == 0 ? ".TXT" : ".DAT");
        const char end = m->mode.end == host::LineEnd::nul ? '\0' : '\n';
        if (m->mode.form == host::ResultForm::printed) {
          expected += text;
          if (m->mode.end == host::LineEnd::crlf) expected += '\r';
        } else {
          host::format_result(m->mode.form, text, m->mode.long_names, expected);
        }
        expected += end;
      }
      int out[2] = {-1, -1};
      std::string piped;
      std::thread reader;
      if (d.pipe) {
        ASSERT_EQ(pipe(out), 0);
        reader = std::thread([&] {
          char chunk[65536];
          for (ssize_t n; (n = read(out[0], chunk, sizeof chunk)) > 0;)
            piped.append(chunk, size_t(n));
        });
      } else {
        support::make_file(file, held);
        out[1] = open(file.c_str(), O_WRONLY | (d.append ? O_APPEND : 0));
        ASSERT_GE(out[1], 0);
        if (!d.append) lseek(out[1], off_t(d.held), SEEK_SET);
      }
      fflush(stdout);
      int saved = dup(1);
      dup2(out[1], 1);
      close(out[1]);
      off_t midway = -1;
      host::start_console(false, m->mode);
      for (int i = 0; i < kLines; i++) {
        const Pieces pieces = line("\\DIR" + std::to_string(i % 97),
                                   "F" + std::to_string(i) + (i % 3 == 0 ? ".TXT" : ".DAT"));
        for (const std::string &piece : pieces)
          dos_display_text(reinterpret_cast<const u8 *>(piece.data()),
                           static_cast<u16>(piece.size()));
        // Everything out at once, as before a warning: the next writes find the block ends again.
        if (i == kLines / 4) host::flush_output();
        struct stat st;
        if (i == kLines / 2 && fstat(1, &st) == 0) midway = st.st_size;
      }
      host::flush_output();
      dup2(saved, 1);
      close(saved);
      if (d.pipe) {
        reader.join();
        close(out[0]);
      }
      const std::string got = d.pipe ? piped : support::read_file(file);
      ASSERT_EQ(got.size(), expected.size());
      size_t first = 0;
      while (first < got.size() && got[first] == expected[first]) first++;
      EXPECT_EQ(first, got.size()) << "first difference at byte " << first;
      if (!d.pipe) {
        EXPECT_GT(midway, off_t(d.held));
        EXPECT_EQ(midway % 65536, 0) << "the file held " << midway << " bytes midway";
      }
    }
  }
}

// Standard output into a pipe: the console grows the pipe to take a whole write of 256 KiB,
// so that the walk goes on while the reader reads; a pipe already bigger stays as it is.
TEST(Console, PipeGrownToTakeAWholeWrite) {
  struct Case {
    const char *what;
    int before;  // the pipe's size before the run, 0 for the system's own
    int after;
  };
  const Case cases[] = {
      {"a pipe of the system's size", 0, 256 * 1024},
      {"a smaller pipe", 4096, 256 * 1024},
      {"a bigger pipe", 1024 * 1024, 1024 * 1024},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    if (c.before != 0) ASSERT_GE(fcntl(ends[1], F_SETPIPE_SZ, c.before), c.before);
    fflush(stdout);
    int saved = dup(1);
    dup2(ends[1], 1);
    host::start_console(false, kModes[0].mode);
    const int size = fcntl(1, F_GETPIPE_SZ);
    dup2(saved, 1);
    close(saved);
    close(ends[0]);
    close(ends[1]);
    EXPECT_EQ(size, c.after);
  }
}

}  // namespace
