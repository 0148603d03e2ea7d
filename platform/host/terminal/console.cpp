// The console: display output gathered in a large buffer and written in big pieces (a line at a
// time on a terminal), code page 437 turned into UTF-8 on the way out; error text straight to
// standard error. Every end of the process passes through end_process.
#include "platform/host/terminal/console.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <new>
#include <string>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "platform/host/names/code_page.h"
#include "platform/host/names/text.h"
#include "platform/host/terminal/keyboard.h"
#include "program/program.h"

namespace host {

namespace {

// 256 KiB and a page: with a page's worth kept back (below), a full buffer still holds a whole
// 256 KiB block of the file.
char buffer[256 * 1024 + 4096];
size_t used = 0;
bool flush_each_line = false;
bool closed_pipe_signals = true;
OutputMode mode;
// Where the last CR went into the buffer: with LF or NUL ends, a CR LF pair is a line end.
size_t cr_at = SIZE_MAX;

// The bytes display output puts into the buffer as they are, the common case kept to one test:
// printable ASCII, and CR and LF too where lines go out as they come (CR LF ends, printed form,
// no flush at each line end). Everything else takes display_slowly.
bool as_is[256];
// Lines end in one byte (NUL or LF) and are printed as they come: a CR LF run becomes that byte.
bool one_byte_ends = false;

// Where standard output is a regular file, a write that only makes room ends where a 64 KiB
// block of the file ends, and the bytes past it wait for the next write: the page cache then
// takes each write in large aligned pieces, a fifth cheaper in the kernel than the same bytes
// cut anywhere (even where a 4 KiB page ends). FILE_AT is where the next write lands, within
// its block. Into a pipe such a write fills whole pipe buffers (a 64 KiB pipe takes it in
// four), where one a page longer than them cost the reader's side 5% more. Every other flush
// writes everything, as before.
constexpr size_t kBlock = 64 * 1024;
constexpr size_t kPipeSize = 256 * 1024;
bool block_ends = false;
size_t file_at = 0;
// Writes the first SIZE bytes of the buffer, and moves the rest to its front.
void write_front(size_t size);
// Makes room for NEED more bytes.
void make_room(size_t need);

char end_byte() { return mode.end == LineEnd::nul ? '\0' : '\n'; }
// Another form than the printed one: where the line being written begins, kept until its end.
size_t line_start = 0;
std::string formed;

// The line TEXT in the form asked for, with its end, put into the buffer at AT (where TEXT
// itself may lie: it is formed before anything is written); nothing at all for a line the form
// leaves out.
void put_formed(std::string_view text, size_t at) {
  formed.clear();
  bool kept = format_result(mode.form, text, mode.long_names, formed);
  used = at;
  if (!kept) {
    line_start = used;
    return;
  }
  if (used + formed.size() + 1 > sizeof buffer) make_room(formed.size() + 1);
  if (formed.size() + 1 > sizeof buffer) formed.resize(sizeof buffer - 1);
  memcpy(buffer + used, formed.data(), formed.size());
  used += formed.size();
  buffer[used++] = end_byte();
  line_start = used;
}

void line_ended() {
  if (flush_each_line) flush_output();
}

void write_text(int fd, const char *text) { write_all(fd, text, strlen(text)); }

// Everything but the common byte: a full buffer, a line end on a terminal, code page 437 above
// ASCII.
__attribute__((noinline)) void display_slowly(u8 character) {
  if (character == '\n' && mode.end != LineEnd::crlf && used > 0 && cr_at == used - 1) {
    cr_at = SIZE_MAX;
    if (mode.form != ResultForm::printed)
      put_formed(std::string_view(buffer + line_start, used - 1 - line_start), line_start);
    else
      buffer[used - 1] = end_byte();
    line_ended();
    return;
  }
  if (used + 3 > sizeof buffer) make_room(3);
  if (character == '\r' || character == '\n') {
    if (character == '\r') cr_at = used;
    buffer[used++] = char(character);
    if (character == '\n' && flush_each_line) flush_output();
  } else if ((character >= 0x80 && mode.long_names) || mode.form != ResultForm::printed) {
    // A line to be reformed keeps the program's own bytes until it ends.
    buffer[used++] = char(character);
  } else {
    used += cp437_screen_to_utf8(character, buffer + used);
  }
}

// A run that holds a byte display output must look at on its own.
__attribute__((noinline)) void display_text_slowly(const u8 *text, u16 count) {
  // A line end run of its own where lines end in NUL or LF (every result line of the DOS walk
  // with --null or --lf): its end byte, as CR and LF one by one would leave it.
  if (count == 2 && text[0] == '\r' && text[1] == '\n' && mode.end != LineEnd::crlf) {
    // A line in another form is formed from what came since the last line end, as CR and LF
    // one by one would form it.
    if (mode.form != ResultForm::printed) {
      put_formed(std::string_view(buffer + line_start, used - line_start), line_start);
      cr_at = SIZE_MAX;
      line_ended();
      return;
    }
    if (one_byte_ends && used + 3 <= sizeof buffer) {
      buffer[used++] = end_byte();
      cr_at = SIZE_MAX;
      line_ended();
      return;
    }
  }
  for (u16 i = 0; i < count; i++) dos_display_output(text[i]);
}

[[noreturn]] void end_by_closed_pipe() {
  restore_keyboard();
  signal(SIGPIPE, SIG_DFL);
  sigset_t pipe_only;
  sigemptyset(&pipe_only);
  sigaddset(&pipe_only, SIGPIPE);
  pthread_sigmask(SIG_UNBLOCK, &pipe_only, nullptr);
  raise(SIGPIPE);
  _exit(EXIT_TROUBLE);
}

}  // namespace

void start_console(bool pipe_signals, const OutputMode &output) {
  used = 0;
  cr_at = SIZE_MAX;
  line_start = 0;
  mode = output;
  flush_each_line = isatty(1) == 1;
  closed_pipe_signals = pipe_signals;
  struct stat out;
  block_ends =
      !flush_each_line && fstat(1, &out) == 0 && (S_ISREG(out.st_mode) || S_ISFIFO(out.st_mode));
  file_at = 0;
  // A pipe that holds a whole write lets the walk go on while the reader takes it, on another
  // core, instead of waiting for it a 64 KiB pipe buffer at a time. Grown only: a caller's
  // bigger pipe stays as it is, and one that may not grow (the user's pipe memory spent) is
  // written as before.
  if (block_ends && S_ISFIFO(out.st_mode)) {
    int capacity = fcntl(1, F_GETPIPE_SZ);
    if (capacity > 0 && size_t(capacity) < kPipeSize) fcntl(1, F_SETPIPE_SZ, int(kPipeSize));
  }
  if (block_ends && S_ISREG(out.st_mode)) {
    // Appended output lands at the end, whatever the offset says.
    int flags = fcntl(1, F_GETFL);
    off_t at = flags != -1 && (flags & O_APPEND) ? out.st_size : lseek(1, 0, SEEK_CUR);
    file_at = at > 0 ? size_t(at) % kBlock : 0;
  }
  for (int c = 0; c < 256; c++) as_is[c] = c >= 0x20 && c < 0x7F;
  one_byte_ends = mode.end != LineEnd::crlf && mode.form == ResultForm::printed;
  if (mode.end == LineEnd::crlf && mode.form == ResultForm::printed && !flush_each_line)
    as_is[uint8_t('\r')] = as_is[uint8_t('\n')] = true;
}

int write_all(int fd, const char *data, size_t size) {
  while (size > 0) {
    ssize_t n = write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (n == 0) return ENOSPC;
    data += n;
    size -= size_t(n);
  }
  return 0;
}

namespace {

void write_front(size_t size) {
  size_t kept = used - size;
  used = 0;
  if (int error = write_all(1, buffer, size)) standard_output_failed(error);
  file_at = (file_at + size) % kBlock;
  // The bytes kept keep their place in the line being written.
  cr_at = cr_at != SIZE_MAX && cr_at >= size ? cr_at - size : SIZE_MAX;
  line_start = line_start >= size ? line_start - size : 0;
  if (kept != 0) memmove(buffer, buffer + size, kept);
  used = kept;
}

// What may go out now: all but a line still to be reformed.
size_t complete() {
  return mode.form != ResultForm::printed && line_start < used ? line_start : used;
}

void make_room(size_t need) {
  size_t size = complete();
  if (block_ends) {
    size_t past = (file_at + size) % kBlock;
    if (past < size) size -= past;
  }
  write_front(size);
  if (used + need > sizeof buffer) write_front(complete());
}

}  // namespace

void flush_output() { write_front(complete()); }

void standard_output_failed(int error) {
  // The reader has gone: nobody is left to tell, and the shell reports the signal as it does
  // for any other program in the pipeline.
  if (error == EPIPE && closed_pipe_signals) end_by_closed_pipe();
  // Written in pieces: this runs when memory is out too.
  write_text(2, "dirscan: standard output: ");
  write_text(2, SystemError(error).text);
  write_text(2, "\n");
  end_process(EXIT_TROUBLE);
}

void end_process(int code) {
  restore_keyboard();
  _exit(code);
}

void out_of_memory() {
  flush_output();
  write_text(2, "dirscan: out of memory\n");
  end_process(EXIT_TROUBLE);
}

namespace {

pthread_t main_thread;

// Memory that cannot be had ends the run on the thread that runs the program; a reading thread
// gets the exception and leaves the folder to the walk.
void on_no_memory() {
  if (pthread_equal(pthread_self(), main_thread)) out_of_memory();
  throw std::bad_alloc();
}

// The last guard: an exception nobody caught still gives the terminal back first.
[[noreturn]] void on_terminate() {
  restore_keyboard();
  bool memory = false;
  try {
    if (std::exception_ptr pending = std::current_exception()) std::rethrow_exception(pending);
  } catch (const std::bad_alloc &) {
    memory = true;
  } catch (...) {
  }
  if (memory && pthread_equal(pthread_self(), main_thread)) out_of_memory();
  write_text(2, "dirscan: internal error\n");
  abort();
}

}  // namespace

void guard_process() {
  main_thread = pthread_self();
  std::set_new_handler(on_no_memory);
  std::set_terminate(on_terminate);
}

void warn(std::string_view subject, std::string_view why) {
  flush_output();
  std::string line = "dirscan: ";
  line.append(subject);
  line += ": ";
  line.append(why);
  line += "\n";
  write_all(2, line.data(), line.size());
}

void refuse(std::string_view subject, std::string_view why) {
  warn(subject, why);
  end_process(EXIT_TROUBLE);
}

}  // namespace host

extern "C" {

void dos_display_output(u8 character) {
  using namespace host;
  // One test for the common byte (see as_is) and one for room left, so that the call the
  // program makes for every byte stays a handful of instructions.
  size_t at = used;
  if (__builtin_expect(as_is[character] && at < sizeof buffer - 3, 1)) {
    buffer[at] = char(character);
    used = at + 1;
    return;
  }
  display_slowly(character);
}

void dos_display_text(const u8 *text, u16 count) {
  using namespace host;
  // A run of common bytes goes in at once: each is copied while the one test of all of them
  // is gathered, and only a run holding another byte goes the byte-wise way, from its start.
  size_t at = used;
  if (__builtin_expect(at + count < sizeof buffer - 3, 1)) {
    char *to = buffer + at;
    if (count == 2) {
      // A line end, on every line.
      u8 first = text[0], second = text[1];
      if (__builtin_expect(as_is[first] & as_is[second], 1)) {
        to[0] = char(first);
        to[1] = char(second);
        used = at + 2;
        return;
      }
      if (one_byte_ends && first == '\r' && second == '\n') {
        *to = end_byte();
        used = at + 1;
        cr_at = SIZE_MAX;
        line_ended();
        return;
      }
      display_text_slowly(text, count);
      return;
    }
    u16 i = 0;
#if defined(__SSE2__)
    // Sixteen bytes at a time while they are printable ASCII (the start of every line of a
    // directory is one such run); the rest, and any other byte, as below.
    // Compared as signed bytes, those from 80h on are below the blank.
    const __m128i control = _mm_set1_epi8(0x1F), rubout = _mm_set1_epi8(0x7F);
    auto printable = [&](u16 from) {
      __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i *>(text + from));
      __m128i good = _mm_and_si128(_mm_cmpgt_epi8(b, control), _mm_cmplt_epi8(b, rubout));
      if (_mm_movemask_epi8(good) != 0xFFFF) return false;
      _mm_storeu_si128(reinterpret_cast<__m128i *>(to + from), b);
      return true;
    };
    if (count > 32) {
      while (i + 16 <= count && printable(i)) i += 16;
      // The last sixteen bytes end the run, overlapping what went before.
      if (i + 16 > count && (i == count || printable(u16(count - 16)))) {
        used = at + count;
        return;
      }
    } else if (count >= 16) {
      // Sixteen bytes from each end, overlapping in the middle: the line start of most
      // directories at once, with no loop.
      __m128i head = _mm_loadu_si128(reinterpret_cast<const __m128i *>(text));
      __m128i tail = _mm_loadu_si128(reinterpret_cast<const __m128i *>(text + count - 16));
      __m128i good =
          _mm_and_si128(_mm_and_si128(_mm_cmpgt_epi8(head, control), _mm_cmplt_epi8(head, rubout)),
                        _mm_and_si128(_mm_cmpgt_epi8(tail, control), _mm_cmplt_epi8(tail, rubout)));
      if (_mm_movemask_epi8(good) == 0xFFFF) {
        _mm_storeu_si128(reinterpret_cast<__m128i *>(to), head);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(to + count - 16), tail);
        used = at + count;
        return;
      }
    } else if (count >= 8) {
      // Eight bytes from each end, overlapping in the middle: a short directory's line start
      // (D:\D000\S08\) at once.
      __m128i head = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(text));
      __m128i tail = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(text + count - 8));
      __m128i b = _mm_unpacklo_epi64(head, tail);
      __m128i good = _mm_and_si128(_mm_cmpgt_epi8(b, control), _mm_cmplt_epi8(b, rubout));
      if (_mm_movemask_epi8(good) == 0xFFFF) {
        _mm_storel_epi64(reinterpret_cast<__m128i *>(to), head);
        _mm_storel_epi64(reinterpret_cast<__m128i *>(to + count - 8), tail);
        used = at + count;
        return;
      }
    }
#endif
    bool common = true;
    for (; i < count; i++) {
      u8 c = text[i];
      to[i] = char(c);
      common &= as_is[c];
    }
    if (__builtin_expect(common, 1)) {
      used = at + count;
      return;
    }
  }
  display_text_slowly(text, count);
}

// Reads the thirteen bytes from TEXT, which may reach past the text's own area: never past its
// page, so nothing is read that could not be, and none of those bytes is used.
__attribute__((no_sanitize_address)) void dos_display_asciiz(const u8 *text) {
  using namespace host;
  // Copied as dos_display_text copies, while looked for the zero.
  size_t at = used;
  char *to = buffer + at;
  // The byte-wise way may have filled the buffer past this room.
  const size_t room = at < sizeof buffer - 3 ? sizeof buffer - 3 - at : 0;
#if defined(__SSE2__)
  // Text of up to twelve printable ASCII bytes and its zero (a name as find gives it) at once.
  // Read in the pieces find writes the search record's name in, eight bytes, four and one, so
  // that each load is served by the store that has just written those bytes: one load across
  // the three waits for all of them to reach the cache, which cost more than the line's copy.
  if (__builtin_expect(room > 16 && (uptr(text) & 4095) <= 4096 - 13, 1)) {
    uint64_t head;
    uint32_t middle;
    memcpy(&head, text, 8);
    memcpy(&middle, text + 8, 4);
    const uint64_t tail = middle | uint64_t{text[12]} << 32;
    __m128i b = _mm_set_epi64x(static_cast<long long>(tail), static_cast<long long>(head));
    // Bytes 13 to 15 are zeros here: a text with no zero in its first 13 goes the long way.
    unsigned zero = unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(b, _mm_setzero_si128())));
    unsigned good = unsigned(_mm_movemask_epi8(_mm_and_si128(
        _mm_cmpgt_epi8(b, _mm_set1_epi8(0x1F)), _mm_cmplt_epi8(b, _mm_set1_epi8(0x7F)))));
    // Every byte before the first zero printable.
    unsigned first = zero & (0u - zero);
    if (first < 1u << 13 && (~good & (first - 1)) == 0) {
      _mm_storeu_si128(reinterpret_cast<__m128i *>(to), b);
      used = at + unsigned(__builtin_ctz(zero));
      return;
    }
  }
#endif
  bool common = true;
  size_t i = 0;
  for (; i < room; i++) {
    u8 c = text[i];
    if (c == 0) break;
    to[i] = char(c);
    common &= as_is[c];
  }
  if (__builtin_expect(common && i < room, 1)) {
    used = at + i;
    return;
  }
  for (; *text != 0; text++) dos_display_output(*text);
}

void dos_write_error(const u8 *text, u16 count) {
  // Lines on both outputs keep their order when they share a file or a terminal.
  host::flush_output();
  std::string line;
  line.reserve(count + count / 2);
  for (u16 i = 0; i < count; i++) {
    u8 c = text[i];
    if (c == '\r' && i + 1 < count && text[i + 1] == '\n') continue;
    char bytes[3];
    if (c == '\n' || (c >= 0x80 && host::mode.long_names)) {
      line.push_back(char(c));
    } else {
      line.append(bytes, host::cp437_screen_to_utf8(c, bytes));
    }
  }
  host::write_all(2, line.data(), line.size());
}

namespace host {
namespace {

// Whether TEXT holds a byte below 20h or 7Fh, which a printed line shows as its glyph.
bool has_control_byte(const u8 *text, size_t count) {
  size_t i = 0;
#if defined(__SSE2__)
  const __m128i below = _mm_set1_epi8(0x1F), rubout = _mm_set1_epi8(0x7F);
  for (; i + 16 <= count; i += 16) {
    __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i *>(text + i));
    __m128i control =
        _mm_or_si128(_mm_cmpeq_epi8(_mm_min_epu8(b, below), b), _mm_cmpeq_epi8(b, rubout));
    if (_mm_movemask_epi8(control) != 0) return true;
  }
#endif
  bool control = false;
  for (; i < count; i++) control |= text[i] < 0x20 || text[i] == 0x7F;
  return control;
}

// Copies the COUNT bytes of TEXT to TO, and says whether one of them is a control byte (below
// 20h or 7Fh). Sixteen at a time, the last sixteen overlapping those before, so that a line
// (a long-name path and name) is looked at and copied in one pass with no byte-wise tail.
bool copy_unless_control(const u8 *text, size_t count, char *to) {
#if defined(__SSE2__)
  if (count >= 16) {
    const __m128i below = _mm_set1_epi8(0x1F), rubout = _mm_set1_epi8(0x7F);
    __m128i control = _mm_setzero_si128();
    auto take = [&](size_t at) {
      __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i *>(text + at));
      control = _mm_or_si128(control, _mm_or_si128(_mm_cmpeq_epi8(_mm_min_epu8(b, below), b),
                                                   _mm_cmpeq_epi8(b, rubout)));
      _mm_storeu_si128(reinterpret_cast<__m128i *>(to + at), b);
    };
    for (size_t i = 0; i + 16 < count; i += 16) take(i);
    take(count - 16);
    return _mm_movemask_epi8(control) != 0;
  }
#endif
  memcpy(to, text, count);
  return has_control_byte(text, count);
}

}  // namespace
}  // namespace host

void dos_write_line(const u8 *text, u16 count) {
  using namespace host;
  if (mode.form != ResultForm::printed) {
    put_formed(std::string_view(reinterpret_cast<const char *>(text), count), used);
    line_ended();
    return;
  }
  // Room for the line with every byte a glyph, and its end.
  if (used + size_t(count) * 3 + 2 > sizeof buffer) make_room(size_t(count) * 3 + 2);
  // With NUL ends every byte goes out as it is; else a control byte shows as its glyph. Most
  // lines hold none: copied as they are looked at.
  bool control = copy_unless_control(text, count, buffer + used);
  if (mode.end == LineEnd::nul || !control) {
    used += count;
  } else {
    for (u16 i = 0; i < count; i++) {
      u8 c = text[i];
      if (c < 0x20 || c == 0x7F)
        used += cp437_glyph_to_utf8(c, buffer + used);
      else
        buffer[used++] = char(c);
    }
  }
  if (mode.end == LineEnd::crlf) buffer[used++] = '\r';
  buffer[used++] = end_byte();
  line_ended();
}

void dos_terminate(u8 return_code) {
  host::flush_output();
  host::end_process(return_code);
}
}
