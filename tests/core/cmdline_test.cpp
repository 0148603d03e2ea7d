// The command tail into parameters, and a file specification into drive, path and name.
#include "cmdline/cmdline.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "program/program.h"
#include "tests/core/fake_platform.h"

namespace {

// Checks how a command tail becomes numbered parameters and how a file specification becomes
// drive, path and name. The parameter tests go through set_tail, which fills this shared prefix
// and resets the parser's globals; the first PARAMCOUNT or PARAMSTRING after it builds the list.
// The file name tests need none of that state: they hand PARSEFILENAME a length-prefixed string
// and poisoned areas, then look at what was written and what was left alone.
PSP psp;

// Lays TAIL into the prefix as the system would and forgets any earlier parse.
void set_tail(const std::string &tail) {
  std::memset(&psp, 0, sizeof psp);
  psp.COMMANDTAIL[0] = u8(tail.size());
  std::memcpy(psp.COMMANDTAIL + 1, tail.data(), tail.size());
  psp.COMMANDTAIL[1 + tail.size()] = '\r';
  PSPADDRESS = &psp;
  // 0xFF means that no list has been built yet; with an earlier count left here, PARAMCOUNT would
  // go on answering for the previous tail.
  PARMCOUNT = 0xFF;
  std::memset(PARMLIST, 0xCC, sizeof PARMLIST);
}

std::string text_of(const PASCALSTRING *s) {
  return std::string(reinterpret_cast<const char *>(s + 1), s[0]);
}

TEST(ParamCount, SplitsTheTail) {
  struct Case {
    const char *name;
    std::string tail;
    std::vector<std::string> parameters;
  } cases[] = {
      {"empty", "", {}},
      {"three blanks", "   ", {}},
      {"a blank and a tab", " \t", {}},
      {"one", " *.TXT", {"*.TXT"}},
      {"blanks behind", " *.TXT  ", {"*.TXT"}},
      {"tab separates", " A\tB", {"A", "B"}},
      {"single quotes", " 'MY FILE' X", {"MY FILE", "X"}},
      {"tab inside quotes is a blank", " 'A\tB' C", {"A B", "C"}},
      {"parameter right behind a closing quote", " 'A B'C", {"A B", "C"}},
      {"quote inside a parameter is a character", " AB'C D", {"AB'C", "D"}},
      {"no closing quote takes the rest", " 'ABC", {"ABC"}},
      {"quote as the last character", " '", {""}},
      {"two double quotes", " \"\"", {""}},
      {"double quotes", " \"MY FILE\" X", {"MY FILE", "X"}},
      {"the other quote is a character", " \"IT'S\" 'SAY \"HI\"'", {"IT'S", "SAY \"HI\""}},
      {"leading blanks inside quotes stay", " \"  X\"", {"  X"}},
      {"no blank in front", "A B", {"A", "B"}},
      {"runs of blanks", "   A     B   ", {"A", "B"}},
      {"longest tail", " " + std::string(125, 'X'), {std::string(125, 'X')}},
      {"many empty ones", std::string(" '' '' '' ''"), {"", "", "", ""}},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.name);
    set_tail(c.tail);
    // A wrong count ends the test here, because the loop below would ask for parameters that are
    // not in the list.
    ASSERT_EQ(PARAMCOUNT(), c.parameters.size());
    for (size_t i = 0; i < c.parameters.size(); i++) {
      PARAMETER p = PARAMSTRING(u8(i + 1));
      EXPECT_EQ(p.RESULT, i + 1);
      ASSERT_NE(p.ADDRESS, nullptr);
      EXPECT_EQ(text_of(p.ADDRESS), c.parameters[i]);
    }
    EXPECT_EQ(PARAMSTRING(u8(c.parameters.size() + 1)).RESULT, 0);
    EXPECT_EQ(PARAMSTRING(0).RESULT, 0);
  }
}

TEST(ParamCount, ParsesOnceAndTurnsTabsIntoBlanksInTheTail) {
  set_tail(" A\tB");
  EXPECT_EQ(PARAMCOUNT(), 2);
  // Byte 0 is the count, 1 the blank and 2 the A, so the tab stood at 3.
  EXPECT_EQ(psp.COMMANDTAIL[3], ' ');
  // A changed tail is not read again: the list was built once.
  psp.COMMANDTAIL[0] = 0;
  EXPECT_EQ(PARAMCOUNT(), 2);
  EXPECT_EQ(text_of(PARAMSTRING(2).ADDRESS), "B");
}

TEST(ParamString, MayBeTheFirstCall) {
  set_tail(" ONE TWO");
  // PARAMCOUNT has not been called, so PARAMSTRING must build the list itself; the count it leaves
  // behind shows that it did.
  PARAMETER p = PARAMSTRING(2);
  EXPECT_EQ(p.RESULT, 2);
  EXPECT_EQ(text_of(p.ADDRESS), "TWO");
  EXPECT_EQ(PARMCOUNT, 2);
}

TEST(ParamCount, TheListFitsForEveryTailShape) {
  // The list needs the parameters plus a length byte each: never more than the tail plus one.
  std::string worst;
  while (worst.size() + 2 <= 126) worst += " X";
  // The tail is now 126 bytes, 63 times a blank and an X. Each parameter takes a length byte and
  // its character, so the list needs 126 bytes.
  set_tail(worst);
  EXPECT_EQ(PARAMCOUNT(), worst.size() / 2);
  // Quotes pair up without blanks between them: 126 give 63 empty parameters, each only a length
  // byte in the list.
  set_tail(std::string(126, '\''));
  EXPECT_EQ(PARAMCOUNT(), 63);
}

struct Parts {
  std::string drive, path, name;
};

// The path ends behind the last backslash, and a colon makes a drive only as the first or second
// byte: AB:X has it third and stays a name, while ::X gives the drive ":" and the name ":X". A
// slash separates nothing.
TEST(ParseFileName, SplitsDrivePathAndName) {
  struct Case {
    std::string specification;
    Parts expected;
  } cases[] = {
      {"C:\\TOOLS\\*.COM", {"C:", "\\TOOLS\\", "*.COM"}},
      {"*.COM", {"", "", "*.COM"}},
      {"C:*.COM", {"C:", "", "*.COM"}},
      {"\\*.COM", {"", "\\", "*.COM"}},
      {"\\TOOLS\\", {"", "\\TOOLS\\", ""}},
      {"AB:X", {"", "", "AB:X"}},
      {":X", {":", "", "X"}},
      {"::X", {":", "", ":X"}},
      {"X", {"", "", "X"}},
      {":", {":", "", ""}},
      {"C:\\", {"C:", "\\", ""}},
      {"\\", {"", "\\", ""}},
      {"TOOLS\\X", {"", "TOOLS\\", "X"}},
      {"", {"", "", ""}},
      {"c:a\\b\\c\\d.e", {"c:", "a\\b\\c\\", "d.e"}},
      {"1:X", {"1:", "", "X"}},
      {"C:/TOOLS/*.COM", {"C:", "", "/TOOLS/*.COM"}},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.specification);
    std::string spec = std::string(1, char(c.specification.size())) + c.specification;
    u8 drive[DRIVEAREASIZE + 1], path[PATHAREASIZE + 1], name[FNAMEAREASIZE + 1];
    std::memset(drive, 0xCC, sizeof drive);
    std::memset(path, 0xCC, sizeof path);
    std::memset(name, 0xCC, sizeof name);
    // A refusal must stop the test: the areas would still hold 0xCC, which text_of would take as a
    // length of 204.
    ASSERT_TRUE(PARSEFILENAME(reinterpret_cast<const u8 *>(spec.data()), drive, path, name));
    EXPECT_EQ(text_of(drive), c.expected.drive);
    EXPECT_EQ(text_of(path), c.expected.path);
    EXPECT_EQ(text_of(name), c.expected.name);
    // Lengths and characters only: the byte behind each part is left as it was.
    EXPECT_EQ(drive[1 + drive[0]], 0xCC);
    EXPECT_EQ(path[1 + path[0]], 0xCC);
    EXPECT_EQ(name[1 + name[0]], 0xCC);
  }
}

// Both backslashes count towards the path: 1 + 76 + 1 is 78 and fits, one more A does not.
TEST(ParseFileName, RefusesPartsTooLongForTheirAreas) {
  struct Case {
    const char *name;
    std::string specification;
    bool fits;
  } cases[] = {
      {"path of 78", "\\" + std::string(76, 'A') + "\\X", true},
      {"path of 79", "\\" + std::string(77, 'A') + "\\X", false},
      {"name of 13", "C:\\" + std::string(13, 'N'), true},
      {"name of 14", "C:\\" + std::string(14, 'N'), false},
      {"longest tail as a name", std::string(126, 'N'), false},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.name);
    std::string spec = std::string(1, char(c.specification.size())) + c.specification;
    u8 drive[DRIVEAREASIZE + 1], path[PATHAREASIZE + 1], name[FNAMEAREASIZE + 1];
    std::memset(drive, 0xCC, sizeof drive);
    std::memset(path, 0xCC, sizeof path);
    std::memset(name, 0xCC, sizeof name);
    EXPECT_EQ(PARSEFILENAME(reinterpret_cast<const u8 *>(spec.data()), drive, path, name), c.fits);
    EXPECT_EQ(path[PATHAREASIZE], 0xCC);
    EXPECT_EQ(name[FNAMEAREASIZE], 0xCC);
    // Even the drive C:, which fits, stays unwritten when the name is too long, so the parts must
    // be measured before the first one is copied.
    if (!c.fits) {
      EXPECT_EQ(drive[0], 0xCC);  // nothing written
      EXPECT_EQ(path[0], 0xCC);
      EXPECT_EQ(name[0], 0xCC);
    }
  }
}

}  // namespace
