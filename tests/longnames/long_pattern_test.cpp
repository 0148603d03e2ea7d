// Long-name patterns: '*' over dots, '?' as one character (a UTF-8 sequence is one), case
// ignored across the scripts DOS code pages carry, and a closing ".*" or "." that also takes
// names without a dot.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/host/machine/dos_match.h"
#include "platform/host/machine/long_names.h"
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
      // A closing dot stands for no extension, as a closing ".*" does for any.
      {"x.", "x", true},
      {"X.", "x.", true},
      {"x.", "x.y", false},
      {"x.", "xy", false},
      {"*.", "x.", true},
      {"*.", "Program Files", true},
      {"*.", "a.b", false},
      {"*.", ".", true},
      {"README.", "README.TXT", false},
      {"r?adme.", "READMe", true},
      {"résumé.", "RÉSUMÉ", true},
      {"résumé.", "RÉSUMÉ.doc", false},
      {".", "x", false},
      // A byte that is not UTF-8 is a character of its own, matched only by itself or '?'.
      {"\xff", "\xff", true},
      {"?", "\xff", true},
      {"\xfe", "\xff", false},
      {"a\xc3", "a\xc3", true},
      // The runs between stars, and the runs at both ends that must not overlap.
      {"*ab*abc", "ababc", true},
      {"*abc*bcd", "abcd", false},
      {"a*a", "a", false},
      {"a*a", "aa", true},
      {"?*?", "x", false},
      {"?*?", "xy", true},
      {"*?", "a", true},
      {"*??", "a", false},
      {"**", "anything", true},
      {"*a**b*", "xxAyyBzz", true},
      {"*a**b*", "xxByyAzz", false},
      {"*.TXT", "notes.txt", true},
      {"*.TXT", ".txt", true},
      {"*.TXT", "txt", false},
      // ASCII patterns against names that are not, and the other way round.
      {"*.TXT", "é.txt", true},
      {"?.TXT", "é.txt", true},
      {"e*", "école", false},
      {"É*", "école", true},
      {"*é", "CAFÉ", true},
      {"*é", "cafe", false},
      {"résumé.*", "RÉSUMÉ", true},
      {"résumé.*", "RÉSUMÉ.doc", true},
      {"résumé.*", "RÉSUMÉ.d.oc", true},
      {"résumé.*", "résumés", false},
      {"README.*", "read.me", false},
      // Compared eight bytes at a time: only a letter's place ignores case.
      {"*[", "xxxxxxxx{", false},
      {"*{", "xxxxxxxx[", false},
      {"@*", "`xxxxxxxx", false},
      {"*Z", "xxxxxxxxz", true},
      {"z*", "Zxxxxxxxx", true},
      {"*ab?", "xxxxxxxxABc", true},
      {"*ab?", "xxxxxxxxAB", false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string("pattern '") + c.pattern + "', name '" + c.name + "'");
    host::LongPattern compiled;
    ASSERT_EQ(host::compile_long_pattern(c.pattern, compiled), DOS_OK);
    EXPECT_EQ(host::long_pattern_matches(compiled, c.name), c.matches);
  }
}

// The plain reading of a pattern, one character at a time with every choice a '*' has, for
// the table below.
std::vector<uint32_t> characters(const std::string &text) {
  std::vector<uint32_t> out;
  for (size_t i = 0; i < text.size();) {
    auto b = uint8_t(text[i]);
    if (b == 0xC3) {  // é and É, the only two-byte letters used here
      uint32_t c = 0xC0 | (uint8_t(text[i + 1]) & 0x3F);
      out.push_back(c == 0xE9 ? 0xC9 : c);
      i += 2;
    } else {
      out.push_back(b >= 'a' && b <= 'z' ? b - 0x20 : b);
      i++;
    }
  }
  return out;
}

bool plain_match(const std::vector<uint32_t> &p, size_t i, const std::vector<uint32_t> &n,
                 size_t j) {
  if (i == p.size()) return j == n.size();
  if (p[i] == '*')
    return plain_match(p, i + 1, n, j) || (j < n.size() && plain_match(p, i, n, j + 1));
  return j < n.size() && (p[i] == '?' || p[i] == n[j]) && plain_match(p, i + 1, n, j + 1);
}

bool plain_long_match(const std::string &pattern, const std::string &name) {
  std::vector<uint32_t> p = characters(pattern), n = characters(name);
  if (plain_match(p, 0, n, 0)) return true;
  size_t closing = p.size() >= 2 && p[p.size() - 2] == '.' && p.back() == '*' ? 2
                   : !p.empty() && p.back() == '.'                            ? 1
                                                                              : 0;
  if (closing == 0 || name.find('.') != std::string::npos) return false;
  p.resize(p.size() - closing);
  return plain_match(p, 0, n, 0);
}

// Every pattern of up to four of 'a', 'b', '.', '*', '?' and 'é' against every name of up to
// four of 'a', 'A', 'b', '.', 'é' and 'É', and longer names below: what the matcher says is
// what trying every choice of every '*' says, for ASCII names and others alike.
TEST(LongPattern, AgreesWithTryingEveryChoice) {
  auto all_of = [](const std::vector<std::string> &alphabet, size_t longest, size_t shortest) {
    std::vector<std::string> out, last = {""};
    if (shortest == 0) out.push_back("");
    for (size_t length = 1; length <= longest; length++) {
      std::vector<std::string> next;
      for (const std::string &s : last)
        for (const std::string &c : alphabet) next.push_back(s + c);
      out.insert(out.end(), next.begin(), next.end());
      last = std::move(next);
    }
    return out;
  };
  // Every pattern against every name, the first 20 disagreements named.
  size_t wrong = 0;
  auto compare = [&wrong](const std::vector<std::string> &patterns,
                          const std::vector<std::string> &names) {
    for (const std::string &pattern : patterns) {
      host::LongPattern compiled;
      ASSERT_EQ(host::compile_long_pattern(pattern, compiled), DOS_OK);
      for (const std::string &name : names) {
        bool want = plain_long_match(pattern, name);
        if (host::long_pattern_matches(compiled, name) != want && wrong++ < 20)
          ADD_FAILURE() << "pattern '" << pattern << "', name '" << name << "': want " << want;
      }
    }
  };
  std::vector<std::string> patterns = all_of({"a", "b", ".", "*", "?", "é"}, 4, 1);
  std::vector<std::string> names = all_of({"a", "A", "b", ".", "é", "É"}, 4, 1);
  compare(patterns, names);
  EXPECT_EQ(wrong, 0u);

  // Names of 7 to 11 bytes, whose first and last eight are compared a word at a time, against
  // patterns that reach into them from both ends.
  patterns = all_of({"a", "x", "*", "?", ".", "é"}, 5, 1);
  names.clear();
  for (const std::string &s : all_of({"a", "A", "x", ".", "é"}, 3, 0)) {
    names.push_back("xxxxxxx" + s);
    names.push_back(s + "xxxxxxx");
    names.push_back("xxxx" + s + "xxxx");
  }
  compare(patterns, names);
  EXPECT_EQ(wrong, 0u);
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

// A long name that is its entry's 8.3 name but for case needs no second match; one that is
// not, or an 8.3 name that is not its own UTF-8, does.
TEST(LongPattern, LongNameThatIsItsDosName) {
  struct Case {
    std::string long_name, dos_name;
    bool same;
  };
  const Case cases[] = {
      {"README.TXT", "README.TXT", true},
      {"readme.txt", "README.TXT", true},
      {"ReadMe", "README", true},
      {"NAMENAME.EXT", "NAMENAME.EXT", true},
      {"namename.ext", "NAMENAME.EXT", true},
      {"a", "A", true},
      // Every length from 1 to 12, differing in the middle or not (each length is put together
      // from its own pieces).
      {"ab", "AB", true},
      {"ab", "AC", false},
      {"abc", "ABC", true},
      {"abc", "AXC", false},
      {"abcd", "ABXD", false},
      {"abcde", "ABCDE", true},
      {"abcde", "ABXDE", false},
      {"abcdefg", "ABCXEFG", false},
      {"abcdefgh", "ABCDEFGH", true},
      {"abcdefgh", "ABCDXFGH", false},
      {"abcdefgh.i", "ABCDEFGH.I", true},
      {"abcdefgh.i", "ABCDEXGH.I", false},
      {"abcdefgh.ij", "ABCDEFGH.IJ", true},
      {"abcdefgh.ij", "ABCDEFGX.IJ", false},
      {"abc.defg", "ABC~1.DEF", false},
      {"a b.txt", "AB~1.TXT", false},
      {"README.TX", "README.TXT", false},
      {"README.TXT", "README.TX", false},
      {"README.TXTX", "README.TXT", false},
      {"readme.txt", "README.TXU", false},
      {"namename.extx", "NAMENA~1.EXT", false},
      {"{", "[", false},  // 7Bh is not a small letter
      {"`", "@", false},
      {"\x7f", "\x7f", false},  // shown as a glyph, not as itself
      {"\x01", "\x01", false},
      {"\xc9", "\xc9", false},  // an 8.3 byte from 80h up is a code-page character
  };
  for (const Case &c : cases) {
    SCOPED_TRACE("long name '" + c.long_name + "', 8.3 name '" + c.dos_name + "'");
    // The bytes after the 8.3 name's zero are not part of it, whatever they hold.
    for (char after : {'\0', 'X', '\xff'}) {
      host::Entry e;
      memset(static_cast<void *>(&e), after, sizeof e);
      memcpy(e.name, c.dos_name.c_str(), c.dos_name.size() + 1);
      EXPECT_EQ(host::same_as_dos_name(c.long_name, e), c.same);
    }
  }
}

// An 8.3 name that is printable ASCII stands as its own UTF-8; one with a control byte or a
// code-page character is converted.
TEST(LongPattern, PrintableDosNames) {
  struct Case {
    std::string name;
    bool printable;
  };
  const Case cases[] = {
      {"A", true},
      {"README.TXT", true},
      {"NAMENAME.EXT", true},
      {"~!@#$%^&.()_", true},
      {"", true},
      {" ", true},
      {"\x7f", false},
      {"A\x01", false},
      {"\x1f.TXT", false},
      {"\xe9T\xe9.TXT", false},
      {"NAMENAME.EX\x80", false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE("8.3 name '" + c.name + "'");
    for (char after : {'\0', 'X', '\x01', '\xff'}) {
      host::Entry e;
      memset(static_cast<void *>(&e), after, sizeof e);
      memcpy(e.name, c.name.c_str(), c.name.size() + 1);
      size_t length = 99;
      EXPECT_EQ(host::printable_dos_name(e, length), c.printable);
      EXPECT_EQ(length, c.name.size());
    }
  }
}

}  // namespace
