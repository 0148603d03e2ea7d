// Long-name patterns: '*' over dots, '?' as one character (a UTF-8 sequence is one), case
// ignored across the scripts DOS code pages carry, and a closing ".*" that also takes names
// without a dot.
#include <gtest/gtest.h>

#include "platform/host/machine/dos_match.h"
#include "platform/platform.h"

namespace {

TEST(LongPattern, Table) {
  struct Case {
    const char *pattern, *name;
    bool matches;
  };
  const Case cases[] = {
      {"*.*", "README", true},
      {"*.*", "a.b.c", true},
      {"*", ".", true},
      {"README.*", "README", true},
      {"readme.*", "README.TXT", true},
      {"README.*", "README.TXT.BAK", true},
      {"README.*", "READMEX", false},
      {"*.txt", "Long File Name.TXT", true},
      {"*.txt", "notes.txt.gz", false},
      {"*.tx", "a.txt", false},
      {"*name*", "Long File Name.text", true},
      {"*e*e*e*", "eee", true},
      {"*e*e*e*", "ee", false},
      {"a*b*c", "aXbYbZc", true},
      {"a*b*c", "aXbYcZ", false},
      {"?", "é", true},  // two bytes, one character
      {"??", "é", false},
      {"?.txt", "a.txt", true},
      {"?.txt", "ab.txt", false},
      {"PROGRAM FILES", "Program Files", true},
      {"ÉCOLE.*", "école.txt", true},
      {"straße", "STRASSE", false},  // no folding of one letter into two
      {"ПРИВЕТ.TXT", "привет.txt", true},
      {"ΑΒΓ", "αβγ", true},
      {"Ÿ", "ÿ", true},
      {"Ł*", "łódź", true},
      {"x.", "x", false},
      {"*.", "x.", true},
      // A byte that is not UTF-8 is a character of its own, matched only by itself or '?'.
      {"\xff", "\xff", true},
      {"?", "\xff", true},
      {"\xfe", "\xff", false},
      {"a\xc3", "a\xc3", true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string("pattern '") + c.pattern + "', name '" + c.name + "'");
    host::LongPattern compiled;
    ASSERT_EQ(host::compile_long_pattern(c.pattern, compiled), DOS_OK);
    EXPECT_EQ(host::long_pattern_matches(compiled, c.name), c.matches);
  }
}

TEST(LongPattern, EmptyFindsNothing) {
  host::LongPattern compiled;
  EXPECT_EQ(host::compile_long_pattern("", compiled), DOS_FILE_NOT_FOUND);
}

TEST(LongPattern, SameNameIgnoresCaseOnly) {
  EXPECT_TRUE(host::same_long_name("Program Files", "PROGRAM FILES"));
  EXPECT_TRUE(host::same_long_name("Ärger", "äRGER"));
  EXPECT_FALSE(host::same_long_name("Program Files", "Program Files "));
  EXPECT_FALSE(host::same_long_name("a", "b"));
}

}  // namespace
