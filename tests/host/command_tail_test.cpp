// The command tail main rebuilds from argv: how arguments are joined and quoted so that the
// program's parameter parser gets them back, code page 437, and the 126-byte bound.
#include "platform/host/terminal/command_tail.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct Case {
  const char *what;
  std::vector<std::string> arguments;
  bool fits;
  std::string tail;
};

TEST(CommandTail, Table) {
  const Case cases[] = {
      {"nothing", {}, true, ""},
      {"one argument", {"*.TXT"}, true, "*.TXT"},
      {"joined by one blank", {"C:\\*.COM", "second"}, true, "C:\\*.COM second"},
      {"a blank is quoted", {"my file.txt"}, true, "\"my file.txt\""},
      {"a tab is quoted", {"a\tb"}, true, "\"a\tb\""},
      {"an empty argument is quoted", {"", "x"}, true, "\"\" x"},
      {"leading blanks stay inside the quotes", {"  *.*"}, true, "\"  *.*\""},
      {"a double quote with a blank: single quotes", {"say \"hi\""}, true, "'say \"hi\"'"},
      {"a quote alone does not quote", {"x\"y", "it's"}, true, "x\"y it's"},
      {"UTF-8 into code page 437", {"caf\xC3\xA9.*"}, true, "caf\x82.*"},
      {"a character the code page lacks", {"\xE2\x98\x83.TXT"}, true, "_.TXT"},
      {"an invalid byte", {"a\xFF\xC3"}, true, "a__"},
      {"126 bytes fit", {std::string(126, 'A')}, true, std::string(126, 'A')},
      {"127 bytes do not", {std::string(127, 'A')}, false, ""},
      {"the blank between counts",
       {std::string(62, 'A'), std::string(63, 'B')},
       true,
       std::string(62, 'A') + " " + std::string(63, 'B')},
      {"the blank between counts, one over",
       {std::string(63, 'A'), std::string(63, 'B')},
       false,
       ""},
      {"quotes count", {std::string(123, 'A') + " "}, true, "\"" + std::string(123, 'A') + " \""},
      {"quotes count, one over", {std::string(124, 'A') + " "}, false, ""},
      // No quoting carries blanks and both kinds of quote: it would be cut at the inner one.
      {"blanks and both quotes", {"it's \"x\".txt"}, false, ""},
      {"both quotes without a blank need no quoting", {"it's\"x\".txt"}, true, "it's\"x\".txt"},
      {"only the first argument counts", {"x", "it's \"x\""}, true, "x 'it's \"x\"'"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string_view> views(c.arguments.begin(), c.arguments.end());
    std::string tail;
    std::string why;
    EXPECT_EQ(host::build_command_tail(views, tail, false, &why), c.fits);
    if (c.fits) EXPECT_EQ(tail, c.tail);
    EXPECT_EQ(why.empty(), c.fits);
  }
}

// With long names, double quotes around the whole argument or whole parts between backslashes
// group as on a Windows command line and are dropped; any other quote is a character, since a
// host name may hold one.
TEST(CommandTail, LongNamesDropGroupingQuotes) {
  const Case cases[] = {
      {"the whole argument",
       {"\"C:\\Program Files\\*.txt\""},
       true,
       "\"C:\\Program Files\\*.txt\""},
      {"the whole argument, no blank", {"\"C:\\DOS\\*.*\""}, true, "C:\\DOS\\*.*"},
      {"one directory", {"C:\\\"Program Files\"\\c*"}, true, "\"C:\\Program Files\\c*\""},
      {"the name", {"C:\\\"Read Me.txt\""}, true, "\"C:\\Read Me.txt\""},
      {"behind the colon", {"C:\"Program Files\"\\x"}, true, "\"C:Program Files\\x\""},
      {"closed behind a backslash",
       {"\"C:\\Program Files\\\"*.txt"},
       true,
       "\"C:\\Program Files\\*.txt\""},
      {"two parts", {"\\\"A B\"\\\"C D\"\\*"}, true, "\"\\A B\\C D\\*\""},
      {"inside a name: kept, single quotes around", {"say \"hi\".txt"}, true, "'say \"hi\".txt'"},
      {"opening inside a name: kept", {"C:\\x\"A B\"\\*"}, true, "'C:\\x\"A B\"\\*'"},
      {"closing inside a name: kept", {"\\\"A B\"c\\*"}, true, "'\\\"A B\"c\\*'"},
      {"left open: kept", {"\\\"A B\\*"}, true, "'\\\"A B\\*'"},
      {"one good pair and one bad: all kept", {"\"A\"\\x\"y\"z"}, true, "\"A\"\\x\"y\"z"},
      {"a single quote is no grouping", {"'A B'\\*"}, true, "\"'A B'\\*\""},
      {"UTF-8 stays", {"\"caf\xC3\xA9 menu\""}, true, "\"caf\xC3\xA9 menu\""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string_view> views(c.arguments.begin(), c.arguments.end());
    std::string tail;
    EXPECT_EQ(host::build_command_tail(views, tail, true), c.fits);
    EXPECT_EQ(tail, c.tail);
  }
}

// The bound counts bytes after conversion: 126 two-byte characters are 126 bytes of tail.
TEST(CommandTail, BoundCountsConvertedBytes) {
  std::string e_acute;
  for (int i = 0; i < 126; i++) e_acute += "\xC3\xA9";
  std::vector<std::string_view> fits{e_acute};
  std::string tail;
  ASSERT_TRUE(host::build_command_tail(fits, tail));
  EXPECT_EQ(tail, std::string(126, '\x82'));
  std::string over = e_acute + "\xC3\xA9";
  std::vector<std::string_view> too_long{over};
  EXPECT_FALSE(host::build_command_tail(too_long, tail));
}

}  // namespace
