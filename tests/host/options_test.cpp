// How the Linux command line is read: where options stop and the command tail begins, long and
// short forms, values joined or apart, and each way an option can be refused. The program's own
// table first, then a table with options that take values, as later options will.
#include "platform/host/terminal/options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using host::OptionRow;
using host::Options;

// What the test table's value options were given, in order, as "name=value".
std::vector<std::string> given;

// Refuses an empty value before anything is recorded. The text put in why comes back after the
// option's name, so "--drive=" ends as "option '--drive': an empty value".
bool take_drive(Options &, std::string_view value, std::string &why) {
  if (value.empty()) {
    why = "an empty value";
    return false;
  }
  // The value's own '=' is kept: "-dA=x.img" is recorded as "drive=A=x.img".
  given.push_back("drive=" + std::string(value));
  return true;
}

// Serves two rows of the table, -0 and --long-only, so both leave the same word in the record. It
// ignores the value, as its rows take none.
bool take_null(Options &, std::string_view, std::string &) {
  given.push_back("null");
  return true;
}

// Leaves its mark in the options and not in the record, so a row with -h expects help to be true
// and no entry for it.
bool take_help(Options &options, std::string_view, std::string &) {
  options.help = true;
  return true;
}

// The third column is the value's name, shown when the value is missing, as in "needs a value
// (LETTER=PATH)"; nullptr makes the option a flag. In the first column the character '0' is a real
// short option, while the number 0 means there is none.
const OptionRow test_table[] = {
    {'d', "drive", "LETTER=PATH", take_drive},
    {'0', "null", nullptr, take_null},
    {'h', "help", nullptr, take_help},
    {0, "long-only", nullptr, take_null},
};

// When error is set, the fields after it are not compared, so rows for refused lines leave them
// empty and false.
struct Case {
  const char *what;
  std::vector<std::string> arguments;
  std::string error;  // empty when the line is read
  std::vector<std::string> operands;
  std::vector<std::string> given;
  bool help;
};

// Reads one command line through the program's own table or through test_table, then compares the
// outcome with the row.
void check(const Case &c, bool program_table) {
  SCOPED_TRACE(c.what);
  // The record is shared by all rows; without this, values from the row before would be compared
  // again.
  given.clear();
  // The views point into the row's own strings, which outlive everything read from them here.
  std::vector<std::string_view> views(c.arguments.begin(), c.arguments.end());
  Options options;
  std::string error;
  bool read = program_table
                  ? host::read_options(views, options, error)
                  : host::read_options(test_table, std::size(test_table), views, options, error);
  // The result and the message must agree: a line is read exactly when the row expects no error.
  EXPECT_EQ(read, c.error.empty());
  EXPECT_EQ(error, c.error);
  // A refused line may have run some handlers already, as "-0d" has a good flag before the bad
  // option, so what they left is not compared.
  if (!read) return;
  EXPECT_EQ(std::vector<std::string>(options.operands.begin(), options.operands.end()), c.operands);
  // The program's table cannot reach this record, so its rows expect it empty.
  EXPECT_EQ(given, c.given);
  EXPECT_EQ(options.help, c.help);
}

// In a cluster the message names the one bad letter: "-hx" gives "unknown option '-x'". When two
// options exclude each other, the later one is refused and both appear by their long names, so "-0
// --lf" blames '--lf' and mentions '--null'.
TEST(Options, ProgramTable) {
  const Case cases[] = {
      {"nothing", {}, "", {}, {}, false},
      {"a file specification", {"*.COM"}, "", {"*.COM"}, {}, false},
      {"--help", {"--help"}, "", {}, {}, true},
      {"-h", {"-h"}, "", {}, {}, true},
      {"help before a specification", {"-h", "*.*"}, "", {"*.*"}, {}, true},
      {"after the first operand nothing is an option",
       {"*.*", "-h", "--bogus"},
       "",
       {"*.*", "-h", "--bogus"},
       {},
       false},
      {"-- ends the options", {"--", "-X"}, "", {"-X"}, {}, false},
      {"only the first -- is taken", {"--", "--", "-h"}, "", {"--", "-h"}, {}, false},
      {"a lone - is an operand", {"-", "-h"}, "", {"-", "-h"}, {}, false},
      {"an empty argument is an operand", {"", "-h"}, "", {"", "-h"}, {}, false},
      {"a misspelt long option", {"--hlep"}, "unknown option '--hlep'", {}, {}, false},
      {"an unknown short option", {"-x"}, "unknown option '-x'", {}, {}, false},
      {"an unknown one in a cluster", {"-hx"}, "unknown option '-x'", {}, {}, false},
      {"a value on an unknown option is not shown",
       {"--colour=always"},
       "unknown option '--colour'",
       {},
       {},
       false},
      {"a long option is not abbreviated", {"--he"}, "unknown option '--he'", {}, {}, false},
      {"a capital is an option letter too", {"-S"}, "unknown option '-S'", {}, {}, false},
      {"a non-ASCII short option is named whole",
       {"-\xC3\xA9"},
       "unknown option '-\xC3\xA9'",
       {},
       {},
       false},
      {"a flag takes no value", {"--help=yes"}, "option '--help' takes no value", {}, {}, false},
      {"an unknown option after a known one", {"-V", "--x"}, "unknown option '--x'", {}, {}, false},
      {"one output form: --json after --host-paths",
       {"--host-paths", "--json", "*.*"},
       "option '--json': not together with '--host-paths': each JSON object holds the host path "
       "(host_path, or image and image_path)",
       {},
       {},
       false},
      {"one output form: --host-paths after --json",
       {"--json", "--lfn", "--host-paths"},
       "option '--host-paths': not together with '--json': each JSON object holds the host path "
       "(host_path, or image and image_path)",
       {},
       {},
       false},
      {"a form given twice is one form", {"--json", "--json", "x"}, "", {"x"}, {}, false},
      {"one line end: --lf after -0",
       {"-0", "--lf"},
       "option '--lf': not together with '--null': lines end in one way",
       {},
       {},
       false},
      {"one line end: --null after --lf",
       {"--lf", "--json", "--null"},
       "option '--null': not together with '--lf': lines end in one way",
       {},
       {},
       false},
      {"-0 and --null are one line end", {"-0", "--null", "x"}, "", {"x"}, {}, false},
      {"--host-paths given twice", {"--host-paths", "--host-paths"}, "", {}, {}, false},
  };
  for (const Case &c : cases) check(c, true);
}

// A long value starts after the first '=', and a short one is the rest of its cluster: "-0hdA=x"
// records "null", sets help, then gives "A=x" to drive. With nothing joined, the next argument is
// the value whatever it looks like, even "-h" or "--".
TEST(Options, ValuesAndRepeats) {
  const Case cases[] = {
      {"long with =", {"--drive=A=x.img", "*.*"}, "", {"*.*"}, {"drive=A=x.img"}, false},
      {"long apart", {"--drive", "A=x.img", "*.*"}, "", {"*.*"}, {"drive=A=x.img"}, false},
      {"a value that begins with - is still the value",
       {"--drive", "-h", "*.*"},
       "",
       {"*.*"},
       {"drive=-h"},
       false},
      {"short joined", {"-dA=x.img"}, "", {}, {"drive=A=x.img"}, false},
      {"short apart", {"-d", "A=x.img"}, "", {}, {"drive=A=x.img"}, false},
      {"short flags then a value", {"-0hdA=x"}, "", {}, {"null", "drive=A=x"}, true},
      {"repeated, each seen in order",
       {"-dA=1", "--drive=B=2", "-d", "C=3", "x"},
       "",
       {"x"},
       {"drive=A=1", "drive=B=2", "drive=C=3"},
       false},
      {"a long option without a short one", {"--long-only"}, "", {}, {"null"}, false},
      {"an empty value given with =",
       {"--drive="},
       "option '--drive': an empty value",
       {},
       {},
       false},
      {"missing value, long",
       {"--drive"},
       "option '--drive' needs a value (LETTER=PATH)",
       {},
       {},
       false},
      {"missing value, short", {"-0d"}, "option '-d' needs a value (LETTER=PATH)", {}, {}, false},
      {"-- as a value is a value", {"--drive", "--", "x"}, "", {"x"}, {"drive=--"}, false},
  };
  for (const Case &c : cases) check(c, false);
}

}  // namespace
