// The byte routines on poisoned areas: every output area starts as 0xCC with a sentinel byte
// behind it, so an off-by-one, a missing zero or a write past the end shows.
#include "text/text.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/core/fake_platform.h"

namespace {

constexpr u8 kPoison = 0xCC;
constexpr u8 kSentinel = 0x5A;

// An area of SIZE bytes, filled with 0xCC and guarded by a sentinel.
struct Area {
  explicit Area(size_t size) : bytes(size + 1, kPoison) { bytes[size] = kSentinel; }
  Area(const std::string &text, size_t size) : Area(size) {
    std::memcpy(bytes.data(), text.data(), text.size());
  }
  u8 *data() { return bytes.data(); }
  bool sentinel_intact() const { return bytes.back() == kSentinel; }
  std::string text(size_t from, size_t count) const {
    return std::string(bytes.begin() + from, bytes.begin() + from + count);
  }
  std::vector<u8> bytes;
};

std::string pascal(const std::string &text) { return std::string(1, char(text.size())) + text; }

TEST(FindBytePos, CountsExaminedAndRest) {
  struct Case {
    std::string bytes;
    u16 count;
    u8 value;
    u16 examined, rest;
    char last;  // the byte in front of the returned position, 0 when nothing was examined
  } cases[] = {
      {"ab:", 3, ':', 3, 0, ':'},  // a match in the last byte looks like no match by rest alone
      {"abc", 3, ':', 3, 0, 'c'},  // no match
      {"abc", 0, ':', 0, 0, 0},    // nothing to examine
      {":bc", 3, ':', 1, 2, ':'}, {"a:c:", 4, ':', 2, 2, ':'},  // the first match ends the scan
      {"a:c", 1, ':', 1, 0, 'a'},  // the count bounds the scan even when a match follows
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.bytes + " count " + std::to_string(c.count));
    Area area(c.bytes, c.bytes.size());
    FOUNDBYTE found = FINDBYTEPOS(area.data(), c.count, c.value);
    EXPECT_EQ(found.EXAMINED, c.examined);
    EXPECT_EQ(found.REST, c.rest);
    EXPECT_EQ(found.POSITION, area.data() + c.examined);
    if (c.examined != 0) {
      EXPECT_EQ(found.POSITION[-1], u8(c.last));
    }
    EXPECT_EQ(area.text(0, c.bytes.size()), c.bytes);  // only read
  }
}

// The scan takes four bytes at a time while four are left: against the plain rule, for every
// count up to a few words, the value at every place or nowhere, beside bytes that fool a word
// test (0x01 and 0x80 to 0xFF around the value, the value plus 0x80, the value again behind
// it). The area is exactly COUNT bytes, so a read past it shows under the address sanitizer.
TEST(FindBytePos, EveryPlaceInEveryCount) {
  const u8 values[] = {0, ':', 0x80, 0xFF};
  for (u8 value : values) {
    for (u16 count = 0; count <= 21; count++) {
      for (int at = -1; at <= count; at++) {  // -1: not there; COUNT: just past the area
        SCOPED_TRACE("value " + std::to_string(value) + " count " + std::to_string(count) + " at " +
                     std::to_string(at));
        std::vector<u8> bytes(count + 1);
        for (u16 i = 0; i <= count; i++) {
          const u8 fillers[] = {0x01, 0x81, u8(value ^ 0x80), 0xFE, u8(value + 1)};
          bytes[i] = fillers[i % 5];
          if (bytes[i] == value) bytes[i] = u8(value ^ 0x40);
        }
        if (at >= 0) {
          bytes[size_t(at)] = value;
          if (size_t(at) + 2 <= count) bytes[size_t(at) + 2] = value;
        }
        std::vector<u8> area(bytes.begin(), bytes.begin() + count);
        u16 examined = count;
        for (u16 i = 0; i < count; i++)
          if (area[i] == value) {
            examined = u16(i + 1);
            break;
          }
        FOUNDBYTE found = FINDBYTEPOS(area.data(), count, value);
        EXPECT_EQ(found.EXAMINED, examined);
        EXPECT_EQ(found.REST, count - examined);
        EXPECT_EQ(found.POSITION, area.data() + examined);
      }
    }
  }
}

TEST(GetAsciizStrLen, CountsTheZero) {
  struct Case {
    std::string text;
    u16 length;
  } cases[] = {{"", 1}, {"*.*", 4}, {"EDIT.COM", 9}};
  for (auto &c : cases) {
    SCOPED_TRACE(c.text);
    Area area(c.text + '\0', c.text.size() + 1);
    FOUNDBYTE found = GETASCIIZSTRLEN(area.data());
    EXPECT_EQ(found.EXAMINED, c.length);
    EXPECT_EQ(found.POSITION, area.data() + c.length);
  }
}

TEST(ByteCopy, OverlappingAreasKeepTheSourceBytes) {
  struct Case {
    const char *name;
    size_t from, to;
    u16 count;
    std::string expected;  // the first 8 bytes afterwards
  } cases[] = {
      {"upward overlap", 0, 2, 5, "ABABCDEH"},
      {"downward overlap", 2, 0, 5, "CDEFGFGH"},
      {"count 0", 0, 2, 0, "ABCDEFGH"},
      {"disjoint", 0, 5, 3, "ABCDEABC"},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.name);
    Area area("ABCDEFGH", 8);
    COPIED copied = BYTECOPY(area.data() + c.from, area.data() + c.to, c.count);
    EXPECT_EQ(copied.COUNT, c.count);
    if (c.count != 0) {
      EXPECT_EQ(copied.POSITION, area.data() + c.to + c.count);
    }
    EXPECT_EQ(area.text(0, 8), c.expected);
    EXPECT_TRUE(area.sentinel_intact());
  }
}

// Copied four bytes at a time: every count up to a few words, source and destination apart by
// every distance from none to past a word, in both directions, against memmove.
TEST(ByteCopy, EveryOverlapAsMemmove) {
  for (u16 count = 0; count <= 21; count++) {
    for (size_t from = 0; from <= 9; from++) {
      for (size_t to = 0; to <= 9; to++) {
        SCOPED_TRACE("count " + std::to_string(count) + " from " + std::to_string(from) + " to " +
                     std::to_string(to));
        const size_t size = 9 + count;
        Area area(size);
        for (size_t i = 0; i < size; i++) area.bytes[i] = u8('A' + i);
        std::vector<u8> expected(area.bytes.begin(), area.bytes.end());
        std::memmove(expected.data() + to, expected.data() + from, count);
        COPIED copied = BYTECOPY(area.data() + from, area.data() + to, count);
        EXPECT_EQ(copied.COUNT, count);
        EXPECT_EQ(area.bytes, expected);
        EXPECT_TRUE(area.sentinel_intact());
        if (count != 0) {
          EXPECT_EQ(copied.POSITION, area.data() + to + count);
        }
      }
    }
  }
}

TEST(ByteCopy, WritesExactlyCountBytes) {
  Area source("HELLO", 5);
  Area destination(8);
  BYTECOPY(source.data(), destination.data(), 5);
  EXPECT_EQ(destination.text(0, 5), "HELLO");
  EXPECT_EQ(destination.bytes[5], kPoison);
  EXPECT_TRUE(destination.sentinel_intact());
}

TEST(FindAndReplace, ReachesBothEndsAndNothingBeyond) {
  struct Case {
    std::string before;
    std::string after;
  } cases[] = {
      {" AB ", std::string("\0AB\0", 4)},
      {"ABC", "ABC"},
      {"", ""},
      {"   ", std::string(3, '\0')},
  };
  for (auto &c : cases) {
    SCOPED_TRACE("[" + c.before + "]");
    Area area(c.before, c.before.size());
    FINDANDREPLACE(area.data(), u16(c.before.size()), ' ', 0);
    EXPECT_EQ(area.text(0, c.before.size()), c.after);
    EXPECT_TRUE(area.sentinel_intact());
  }
}

TEST(LocateString, StepsOverLengthBytes) {
  // Strings of lengths 2, 0 and 4.
  Area list(pascal("AB") + pascal("") + pascal("WXYZ"), 9);
  EXPECT_EQ(LOCATESTRING(list.data(), 1), list.data());
  EXPECT_EQ(LOCATESTRING(list.data(), 2), list.data() + 3);
  EXPECT_EQ(LOCATESTRING(list.data(), 3), list.data() + 4);
}

TEST(SkipSpaces, StopsAtTheFirstOtherByte) {
  struct Case {
    std::string bytes;
    u16 count;
    size_t position;
    u16 left;
  } cases[] = {
      {"    ", 4, 4, 0}, {"  x", 3, 2, 1},  {"x  ", 3, 0, 3},
      {"", 0, 0, 0},     {"\t x", 3, 0, 3},  // a tab is not a blank here
      {"  x", 2, 2, 0},                      // the count is the end, whatever follows
  };
  for (auto &c : cases) {
    SCOPED_TRACE("[" + c.bytes + "] count " + std::to_string(c.count));
    Area area(c.bytes, c.bytes.size());
    SKIPPED skipped = SKIPSPACES(area.data(), c.count);
    EXPECT_EQ(skipped.POSITION, area.data() + c.position);
    EXPECT_EQ(skipped.COUNT, c.left);
  }
}

TEST(DeleteChar, ShiftsTheRestAndLeavesTheOldLastByte) {
  struct Case {
    std::string before;
    u8 position, count;
    std::string after;  // the length byte and every byte of the old string
  } cases[] = {
      {" ", 1, 1, pascal("") + " "},
      {"ABCD", 1, 1, std::string("\x03") + "BCDD"},
      {"ABCD", 2, 2, std::string("\x02") + "ADDD"},
      {"ABCD", 4, 1, std::string("\x03") + "ABCD"},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.before);
    Area area(pascal(c.before), c.before.size() + 1);
    DELETECHAR(area.data(), c.position, c.count);
    EXPECT_EQ(area.text(0, c.before.size() + 1), c.after);
    EXPECT_TRUE(area.sentinel_intact());
  }
}

TEST(Writers, WriteEveryByteAndAddNothing) {
  fake::machine = {};
  u8 blankline[] = {2, '\r', '\n'};
  WRITEPASCALSTRING(blankline);
  EXPECT_EQ(fake::machine.output, "\r\n");

  fake::machine = {};
  u8 empty[] = {0, 'X'};
  WRITEPASCALSTRING(empty);
  EXPECT_EQ(fake::machine.output, "");

  fake::machine = {};
  u8 text[] = "A\r\nB";
  WRITEASCIIZSTRING(text);
  EXPECT_EQ(fake::machine.output, "A\r\nB");

  fake::machine = {};
  u8 high[] = {0xE5, 0xFF, 0x01, 0};  // every byte but the zero goes out as it stands
  WRITEASCIIZSTRING(high);
  EXPECT_EQ(fake::machine.output, "\xE5\xFF\x01");
}

TEST(ErrorLine, OneLineWithSubjectAndReason) {
  fake::machine = {};
  u8 drive[] = {2, 'C', ':'};
  begin_error_line();
  add_error_pascal(drive);
  add_error_asciiz(reinterpret_cast<const u8 *>("\\TOOLS"));
  end_error_line(dos_error_text(DOS_PATH_NOT_FOUND));
  EXPECT_EQ(fake::machine.errors, "dirscan: C:\\TOOLS: path not found\r\n");

  // A subject longer than the line is cut; the reason and the line end still come.
  fake::machine = {};
  std::string huge(5000, 'X');
  begin_error_line();
  add_error_asciiz(reinterpret_cast<const u8 *>(huge.c_str()));
  end_error_line("too long");
  const std::string tail = ": too long\r\n";
  ASSERT_GE(fake::machine.errors.size(), tail.size());
  EXPECT_EQ(fake::machine.errors.substr(fake::machine.errors.size() - tail.size()), tail);
  // The Linux program's area holds a long-name path and a long name (the DOS program's, 320).
  EXPECT_LE(fake::machine.errors.size(), size_t{LONGPATHBYTES + LONGNAMEBYTES + 256});
}

}  // namespace
