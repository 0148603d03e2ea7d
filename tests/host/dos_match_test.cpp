// Find first / find next matching on a folder of names that exercise every rule: one host folder
// holding them, each pattern with the names it must give, in order, and the code that ends it.
#include "platform/host/machine/dos_match.h"

#include <gtest/gtest.h>

#include <cstring>

#include "tests/host/host_fixture.h"

namespace {

using host_test::find_all;
using host_test::joined;

const char *const wildcard_tree[] = {
    "A",       "AB",           "ABC",          "ABCD",    "ABCDEFGH",  "X",
    "A.T",     "A.TXT",        "A.X",          "AB.C",    "AB.T",      "AB.TX",
    "AB.TXT",  "ABC.TXT",      "ABCD.TXT",     "ABX.TXT", "ABXCD.TXT", "ABCCD.DAT",
    "ABZCD.C", "ABCDEFGH.TXT", "ABCDEFGH.TXX", "AX.X",    "AXXX.TX",   "B.TXT",
    "AD/",     "SUB/F1.TXT",   "SUB/G.C"};

const char *const everything =
    "AD SUB A A.T A.TXT A.X AB AB.C AB.T AB.TX AB.TXT ABC ABC.TXT ABCCD.DAT ABCD ABCD.TXT "
    "ABCDEFGH ABCDEFGH.TXT ABCDEFGH.TXX ABX.TXT ABXCD.TXT ABZCD.C AX.X AXXX.TX B.TXT X";
const char *const no_extension = "AD SUB A AB ABC ABCD ABCDEFGH X";
const char *const starting_ab =
    "AB AB.C AB.T AB.TX AB.TXT ABC ABC.TXT ABCCD.DAT ABCD ABCD.TXT ABCDEFGH ABCDEFGH.TXT "
    "ABCDEFGH.TXX ABX.TXT ABXCD.TXT ABZCD.C";
const char *const starting_a =
    "AD A A.T A.TXT A.X AB AB.C AB.T AB.TX AB.TXT ABC ABC.TXT ABCCD.DAT ABCD ABCD.TXT "
    "ABCDEFGH ABCDEFGH.TXT ABCDEFGH.TXX ABX.TXT ABXCD.TXT ABZCD.C AX.X AXXX.TX";
const char *const txt_with_a = "A.TXT AB.TXT ABC.TXT ABCD.TXT ABCDEFGH.TXT ABX.TXT ABXCD.TXT";

struct Case {
  const char *cwd;  // current directory when the search starts
  const char *pattern;
  const char *names;  // expected, in order, blank-separated
  uint16_t end;
};

// Mask 10h throughout. The root of a host folder lists no "."
// or "..", as the root of a real DOS disk has none.
const Case cases[] = {
    {"\\", "*", no_extension, DOS_NO_MORE_FILES},
    {"\\", "*.*", everything, DOS_NO_MORE_FILES},
    {"\\", "*.", no_extension, DOS_NO_MORE_FILES},
    {"\\", "A?", "AD A AB", DOS_NO_MORE_FILES},
    {"\\", "A??.T*", "A.T A.TXT AB.T AB.TX AB.TXT ABC.TXT ABX.TXT", DOS_NO_MORE_FILES},
    {"\\", "?", "A X", DOS_NO_MORE_FILES},
    {"\\", "*.T", "A.T AB.T", DOS_NO_MORE_FILES},
    {"\\", "AB*CD.*", starting_ab, DOS_NO_MORE_FILES},
    {"\\", "A*.*X", starting_a, DOS_NO_MORE_FILES},
    {"\\", "", "", DOS_FILE_NOT_FOUND},
    {"\\", "SUB\\*.*", ". .. F1.TXT G.C", DOS_NO_MORE_FILES},
    {"\\", "C:\\SUB\\*.*", ". .. F1.TXT G.C", DOS_NO_MORE_FILES},
    {"\\", "\\SUB\\*.*", ". .. F1.TXT G.C", DOS_NO_MORE_FILES},
    {"\\", "SUB/*.*", ". .. F1.TXT G.C", DOS_NO_MORE_FILES},
    {"\\", "\\\\SUB\\\\*.*", ". .. F1.TXT G.C", DOS_NO_MORE_FILES},
    {"\\", "SUB\\F*", "", DOS_NO_MORE_FILES},
    {"\\", "SUB\\", "", DOS_NO_MORE_FILES},
    {"\\", "SUB", "SUB", DOS_NO_MORE_FILES},
    {"\\", "NOSUCH\\*.*", "", DOS_PATH_NOT_FOUND},
    {"\\", "X:\\*.*", "", DOS_PATH_NOT_FOUND},
    {"\\", "A/B", "", DOS_PATH_NOT_FOUND},
    {"\\", "S?B\\*.*", "", DOS_PATH_NOT_FOUND},
    {"\\", "NOSUCH.TXT", "", DOS_NO_MORE_FILES},
    {"\\", "A+B", "", DOS_NO_MORE_FILES},
    {"\\", "*.TXT", "A.TXT AB.TXT ABC.TXT ABCD.TXT ABCDEFGH.TXT ABX.TXT ABXCD.TXT B.TXT",
     DOS_NO_MORE_FILES},
    {"\\", "a*.txt", txt_with_a, DOS_NO_MORE_FILES},
    {"\\", "ab?.txt", "AB.TXT ABC.TXT ABX.TXT", DOS_NO_MORE_FILES},
    {"\\", "abcdefghij.txtx", "ABCDEFGH.TXT", DOS_NO_MORE_FILES},
    {"\\", "ABCDEFGHIJ.TXT", "ABCDEFGH.TXT", DOS_NO_MORE_FILES},
    {"\\", "ABCDEFGH.TXTX", "ABCDEFGH.TXT", DOS_NO_MORE_FILES},
    {"\\", "ABCDEFGHIJ", "ABCDEFGH", DOS_NO_MORE_FILES},
    {"\\", "?.*", "A A.T A.TXT A.X B.TXT X", DOS_NO_MORE_FILES},
    {"\\", "*A.*", everything, DOS_NO_MORE_FILES},
    {"\\", "????????.???", everything, DOS_NO_MORE_FILES},
    {"\\", "**", no_extension, DOS_NO_MORE_FILES},
    {"\\", "A.*", "A A.T A.TXT A.X", DOS_NO_MORE_FILES},
    {"\\", "*.?", "AD SUB A A.T A.X AB AB.C AB.T ABC ABCD ABCDEFGH ABZCD.C AX.X X",
     DOS_NO_MORE_FILES},
    {"\\", "A*B.T?T", txt_with_a, DOS_NO_MORE_FILES},
    {"\\", "*.*.*", "", DOS_FILE_NOT_FOUND},
    {"\\", "A.TXT.", "", DOS_FILE_NOT_FOUND},
    {"\\", " A.TXT", "", DOS_FILE_NOT_FOUND},
    {"\\", "A.TXT ", "A.TXT", DOS_NO_MORE_FILES},
    {"\\", "AB.T*X", "AB.T AB.TX AB.TXT", DOS_NO_MORE_FILES},
    {"\\", "*X", no_extension, DOS_NO_MORE_FILES},
    {"\\", "A??", "AD A AB ABC", DOS_NO_MORE_FILES},
    {"\\", "A??.", "AD A AB ABC", DOS_NO_MORE_FILES},
    // "." splits as (empty, empty) and ".." as (".", empty).
    {"\\", ".*", "", DOS_NO_MORE_FILES},
    {"\\SUB", ".*", ".", DOS_NO_MORE_FILES},
    {"\\SUB", "?", ". ..", DOS_NO_MORE_FILES},
    {"\\SUB", "??", ". ..", DOS_NO_MORE_FILES},
    {"\\SUB", "*.", ". ..", DOS_NO_MORE_FILES},
    {"\\SUB", "?.*", ". .. G.C", DOS_NO_MORE_FILES},
    // A last component "." or ".." names a directory: its own entry in its parent.
    {"\\SUB", ".", "SUB", DOS_NO_MORE_FILES},
    {"\\SUB", "..", "", DOS_NO_MORE_FILES},
    {"\\", "SUB\\.", "SUB", DOS_NO_MORE_FILES},
    {"\\", ".", "", DOS_NO_MORE_FILES},
    {"\\", "..", "", DOS_NO_MORE_FILES},
    {"\\SUB", "..\\A?", "AD A AB", DOS_NO_MORE_FILES},
};

TEST(DosMatch, WildcardTable) {
  host_test::Tree tree(
      std::vector<std::string>(std::begin(wildcard_tree), std::end(wildcard_tree)));
  host_test::start({{'C', tree.root()}}, "/");
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string("in ") + c.cwd + " pattern [" + c.pattern + "]");
    ASSERT_EQ(host_test::change_directory(c.cwd), DOS_OK);
    host_test::Found found = find_all(c.pattern, 0x10);
    EXPECT_EQ(joined(found.names), c.names);
    EXPECT_EQ(found.end, c.end);
  }
}

TEST(DosMatch, PatternsDosRefuses) {
  struct Row {
    const char *component;
    uint16_t result;
  };
  const Row rows[] = {{"", DOS_FILE_NOT_FOUND},
                      {" A", DOS_FILE_NOT_FOUND},
                      {"A.B.C", DOS_FILE_NOT_FOUND},
                      {"..X", DOS_FILE_NOT_FOUND},
                      {"A B", DOS_OK},
                      {"*.*", DOS_OK},
                      {".X", DOS_OK},
                      {"A.", DOS_OK}};
  for (const Row &r : rows) {
    SCOPED_TRACE(std::string("[") + r.component + "]");
    host::Pattern p;
    EXPECT_EQ(host::compile_pattern(r.component, p), r.result);
  }
}

// Blanks are characters of a name: an image can hold "MY FILE.TXT", and only a pattern with
// that blank, or '?' in its place, finds it.
TEST(DosMatch, BlanksAreCharacters) {
  struct Row {
    const char *pattern;
    const char *name;
    bool matches;
  };
  const Row rows[] = {{"MY FILE.TXT", "MY FILE.TXT", true},
                      {"MY?FILE.TXT", "MY FILE.TXT", true},
                      {"MYFILE.TXT", "MY FILE.TXT", false},
                      {"MY*", "MY FILE.TXT", false},
                      {"MY*.*", "MY FILE.TXT", true},
                      {"A", "A", true},
                      {"A?", "A", true},
                      {"A", "AB", false},
                      {"ABC.*", "ABC.D.E", false},
                      {"*.E", "ABC.D.E", true}};
  for (const Row &r : rows) {
    SCOPED_TRACE(std::string(r.pattern) + " against " + r.name);
    host::Pattern p;
    ASSERT_EQ(host::compile_pattern(r.pattern, p), DOS_OK);
    EXPECT_EQ(host::pattern_matches(p, r.name), r.matches);
    // An entry's name is read whole, whatever lies after its zero.
    host::Entry e;
    memset(&e, '.', sizeof e);
    memcpy(e.name, r.name, strlen(r.name) + 1);
    EXPECT_EQ(host::pattern_matches(p, e), r.matches);
  }
}

// An entry is returned when its hidden, system and directory bits are all in the mask; read-only
// and archive never matter; a label needs 08h, and 08h alone returns labels only.
TEST(DosMatch, MaskRule) {
  struct Row {
    uint8_t attributes;
    uint8_t mask;
    bool returned;
  };
  const Row rows[] = {
      {0x20, 0x00, true},  {0x21, 0x00, true},  {0x00, 0x00, true},  {0x22, 0x00, false},
      {0x22, 0x02, true},  {0x24, 0x02, false}, {0x24, 0x04, true},  {0x26, 0x02, false},
      {0x26, 0x04, false}, {0x26, 0x06, true},  {0x10, 0x00, false}, {0x10, 0x10, true},
      {0x12, 0x10, false}, {0x12, 0x12, true},  {0x14, 0x16, true},  {0x11, 0x10, true},
      {0x20, 0x08, false}, {0x10, 0x08, false}, {0x08, 0x08, true},  {0x08, 0x00, false},
      {0x08, 0x10, false}, {0x08, 0x18, true},  {0x08, 0xFF, true},  {0x20, 0x18, true},
      {0x36, 0xFF, true},  {0x20, 0x09, true},  {0x22, 0x0A, true},  {0x10, 0x18, true}};
  for (const Row &r : rows) {
    SCOPED_TRACE(testing::Message()
                 << "attributes " << std::hex << int(r.attributes) << " mask " << int(r.mask));
    EXPECT_EQ(host::mask_allows(r.attributes, r.mask), r.returned);
  }
}

}  // namespace

namespace {

// Every pattern against every name gives the same answer for a name as text and for an entry
// holding it, whatever lies in the entry after the name.
TEST(DosMatch, EntryFormAgreesWithText) {
  const char *const patterns[] = {
      "*.*", "*.TXT", "README.*", "A*.B?T", "?", "??????????.???", "*.", ".*", "A", "AB.C", "*.T",
      "ABCDEFGH.TXT", "ABCDEFGH", "*.TX", "?B*.?", "*.??T", "X?Z*.*",
      // Bytes from 80h up, blanks and places of both fields that a compare of all eleven at
      // once must keep apart.
      "\xE9*.*", "*.\x82?\xFF", "A B.C D", "????????.T", "ABCDEFG?.??X", "?*.?", "*.A"};
  const char *const names[] = {
      ".", "..", "A", "AB.C", "AB.CD", "ABCDEFGH", "ABCDEFGH.TXT", "README", "README.TXT",
      "README.T", "A.BAT", "AXB.BXT", "ABC.D.E", "MY FILE.TXT", "X", "XYZ.TX", "~1", "A.B",
      "ABCDEFGH.TX", "ABCDEFGHIJK",
      // Names a damaged image can hold: longer fields, a dot first or last, bytes from 80h up.
      "ABCDEFGHIJKL", "ABCDEFGHI.TX", "A.BCDE", ".A", "A.", "A B.C D", "\xE9T\xE9.\x82Z\xFF",
      "\xE9", "ABCDEFGX.T", "ABCDEFG.TXX", "AB.A", "A.A.A", "ABCDEFGH.A"};
  for (const char *pattern : patterns) {
    host::Pattern p;
    ASSERT_EQ(host::compile_pattern(pattern, p), DOS_OK) << pattern;
    for (const char *name : names) {
      for (char fill : {'\0', '.', ' ', 'A'}) {
        SCOPED_TRACE(std::string(pattern) + " against " + name + " fill " + std::to_string(fill));
        host::Entry e;
        memset(&e, fill, sizeof e);
        memcpy(e.name, name, strlen(name) + 1);
        EXPECT_EQ(host::pattern_matches(p, e), host::pattern_matches(p, name));
      }
    }
  }
}

}  // namespace
