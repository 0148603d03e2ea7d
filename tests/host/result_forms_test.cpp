// The JSON form of a result: strings escaped so that any byte comes back (valid UTF-8 as it is,
// other bytes as \udcXX), and an image entry's stamp exactly as its date and time words say,
// damaged values included.
#include "platform/host/terminal/result_forms.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/fat_image.h"
#include "tests/support/files.h"
#include "tests/support/process.h"

namespace {

TEST(JsonString, EscapesWhatJsonNeedsAndKeepsTheRest) {
  struct Case {
    const char *name;
    std::string text, expected;
  };
  const Case cases[] = {
      {"empty", "", "\"\""},
      {"plain ASCII", "C:\\TOOLS\\EDIT.COM", "\"C:\\\\TOOLS\\\\EDIT.COM\""},
      {"a quote, first and last", "\"a\"", "\"\\\"a\\\"\""},
      {"control bytes and DEL", std::string("a\x01\x1f\x7f\tb", 6),
       "\"a\\u0001\\u001f\\u007f\\u0009b\""},
      {"a zero byte", std::string("a\0b", 3), "\"a\\u0000b\""},
      {"valid UTF-8 of two, three and four bytes", "\xc3\xa9-\xe2\x82\xac-\xf0\x9f\x98\x80",
       "\"\xc3\xa9-\xe2\x82\xac-\xf0\x9f\x98\x80\""},
      {"a byte that is no UTF-8", "a\xff", "\"a\\udcff\""},
      {"a sequence cut short at the end", "x\xe2\x82", "\"x\\udce2\\udc82\""},
      {"an overlong form", "\xe0\x80\x80", "\"\\udce0\\udc80\\udc80\""},
      {"a surrogate in UTF-8", "\xed\xa0\x80", "\"\\udced\\udca0\\udc80\""},
      {"a long plain run between escapes",
       "\"" + std::string(300, 'x') + "\\" + std::string(17, 'y'),
       "\"\\\"" + std::string(300, 'x') + "\\\\" + std::string(17, 'y') + "\""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::string out = "before";
    host::append_json_string(c.text, out);
    EXPECT_EQ(out, "before" + c.expected);
  }
}

// Strings of every length to 40 with one byte JSON must look at, at every place: the runs
// before and after it go in whole, however the scan steps through them.
TEST(JsonString, FindsTheOneByteToLookAtWhereverItIs) {
  struct Stop {
    const char *name;
    std::string bytes, escaped;
  };
  const Stop stops[] = {
      {"a quote", "\"", "\\\""},
      {"a backslash", "\\", "\\\\"},
      {"a control byte", "\x1f", "\\u001f"},
      {"DEL", "\x7f", "\\u007f"},
      {"a byte that is no UTF-8", "\xff", "\\udcff"},
      {"valid UTF-8", "\xc3\xa9", "\xc3\xa9"},
  };
  for (const Stop &stop : stops) {
    SCOPED_TRACE(stop.name);
    for (size_t length = 1; length <= 40; length++) {
      for (size_t at = 0; at < length; at++) {
        SCOPED_TRACE("length " + std::to_string(length) + ", at " + std::to_string(at));
        std::string before(at, 'a'), after(length - at - 1, 'z');
        std::string out;
        host::append_json_string(before + stop.bytes + after, out);
        EXPECT_EQ(out, "\"" + before + stop.escaped + after + "\"");
      }
    }
  }
}

// A string ends where its view ends, whatever plain bytes lie behind it.
TEST(JsonString, EndsWhereTheTextEnds) {
  const std::string longer = std::string(40, 'p') + "\\" + std::string(40, 'q');
  for (size_t from : {size_t(0), size_t(30)})
    for (size_t length = 0; from + length <= longer.size() - 10; length++) {
      SCOPED_TRACE("from " + std::to_string(from) + ", length " + std::to_string(length));
      std::string out, expected = "\"";
      for (char c : longer.substr(from, length)) expected += c == '\\' ? "\\\\" : std::string(1, c);
      host::append_json_string(std::string_view(longer).substr(from, length), out);
      EXPECT_EQ(out, expected + "\"");
    }
}

// The date and time words of an image entry as JSON shows them; a date word of 0 gives none.
TEST(JsonStamp, ShowsTheEntrysWordsDigitForDigit) {
  struct Case {
    const char *name;
    uint16_t date, time;
    std::string expected;  // the line's end from "size"
  };
  const Case cases[] = {
      {"the first day DOS can hold", 0x0021, 0x0000,
       "\"size\":1,\"date\":\"1980-01-01\",\"time\":\"00:00:00\","},
      {"the last", 0xFF9F, 0xBF7D, "\"size\":1,\"date\":\"2107-12-31\",\"time\":\"23:59:58\","},
      {"damaged words, shown as they are", 0x15E0, 0xFFFF,
       "\"size\":1,\"date\":\"1990-15-00\",\"time\":\"31:63:62\","},
      {"no date", 0x0000, 0x1234, "\"size\":1,\"image\":"},
  };
  support::TempDir tmp;
  support::FatImage good(tmp.file("good.img"));
  good.format(support::kFat12);
  good.put("STAMP.TXT");
  const std::string bytes = support::read_file(good.path());
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    support::FatImage image(tmp.file("disk.img"));
    support::make_file(image.path(), bytes);
    uint64_t slot = image.find_slot("STAMP   TXT");
    support::patch(image.path(), slot + 22, support::le16(c.time));
    support::patch(image.path(), slot + 24, support::le16(c.date));
    support::Command command;
    command.argv = {DIRSCAN_BINARY, "--json", "--drive", "A=" + image.path(), "A:STAMP.TXT"};
    command.env = {"PATH=/usr/bin:/bin", "TZ=UTC"};
    support::RunResult r = support::run_program(command);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find(c.expected), std::string::npos) << r.out;
  }
}

}  // namespace
