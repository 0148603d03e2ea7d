// What --help, --version and the manual page tell a user, and that the two tell the same story:
// every fact a user needs is looked for in both, and the exit status table and the examples of
// --help must reappear in the manual page word for word.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "tests/install/run_program.h"

namespace {

using namespace install_test;

// The page as the build made it, with the version filled in.
const std::string built_man_page = DIRSCAN_BUILD_DIR "/man/dirscan.1";

// A final line end adds no empty line, but blank lines within the text are kept: "a\n\nb\n" gives
// "a", "" and "b", and empty text gives nothing. exit_statuses needs the kept blanks, since one of
// them closes an entry.
std::vector<std::string> split_lines(const std::string &text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    // A last line without a line end runs to the end of the text; start then lands one past it and
    // the loop stops.
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

// Runs of blanks and line ends become one blank, so that a phrase is found wherever the text
// happens to wrap it.
std::string squeeze(const std::string &text) {
  std::string result;
  for (char c : text) {
    bool blank = c == ' ' || c == '\n' || c == '\t';
    if (blank) {
      // Blanks at the very start are dropped because the result is still empty then, so "  a \n\t
      // b " becomes "a b".
      if (!result.empty() && result.back() != ' ') result += ' ';
    } else {
      result += c;
    }
  }
  while (!result.empty() && result.back() == ' ') result.pop_back();
  return result;
}

// The lines under HEADING: both texts put headings in the first column and indent the rest.
std::vector<std::string> section(const std::vector<std::string> &lines,
                                 const std::string &heading) {
  std::vector<std::string> body;
  bool inside = false;
  for (const auto &line : lines) {
    // A blank line is no heading, so it stays in the body and does not end the section. Headings
    // are compared whole: an unknown or differently written one gives an empty body.
    bool is_heading = !line.empty() && line[0] != ' ';
    if (is_heading) {
      inside = line == heading;
    } else if (inside) {
      body.push_back(line);
    }
  }
  return body;
}

// "digit  meaning" entries, the meaning running on over indented lines up to a blank line.
std::map<int, std::string> exit_statuses(const std::vector<std::string> &body) {
  // One digit with blanks on both sides opens an entry: "  2  Bad usage" gives 2 and "Bad usage",
  // while a line starting with "10" does not match. A continuation line that began with a lone
  // digit would be taken for a new entry.
  static const std::regex entry_start(R"(^\s+([0-9])\s+(\S.*)$)");
  std::map<int, std::string> statuses;
  // -1 means that no entry is open, so prose before the table or after a blank line is skipped
  // instead of joining a meaning.
  int current = -1;
  for (const auto &line : body) {
    std::smatch m;
    if (std::regex_match(line, m, entry_start)) {
      current = std::stoi(m[1]);
      statuses[current] = m[2];
    } else if (squeeze(line).empty()) {
      current = -1;
    } else if (current >= 0) {
      statuses[current] += " " + line;
    }
  }
  // Wrapping, indentation, capitals and one final period are levelled here, so only the words have
  // to agree between the two texts. "Bad usage" run on by "      or drive." ends as "bad usage or
  // drive".
  for (auto &[status, meaning] : statuses) {
    std::string text = squeeze(meaning);
    if (!text.empty() && text.back() == '.') text.pop_back();
    // The cast to unsigned char is needed because tolower is undefined for negative values other
    // than EOF.
    for (auto &c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    meaning = text;
  }
  return statuses;
}

// A wrong exit status is recorded as a failure, but the text is still returned and the calling
// test goes on with it. An ASSERT could not stand here, as it needs a function that returns void.
std::string help_text() {
  Outcome o = run_program({DIRSCAN_BINARY, "--help"});
  EXPECT_EQ(o.status, 0) << describe({DIRSCAN_BINARY, "--help"}, o);
  return o.out;
}

// The page as man shows it, in plain ASCII, neither hyphenated nor justified, so that phrases
// can be compared with the help text.
std::string rendered_man_page(const std::string &page) {
  // With -l the argument is a file to format, not a name to look up, so a dirscan page already
  // installed on the machine is not picked up. The fixed width and the cat pagers keep the
  // caller's terminal settings out of the result.
  std::vector<std::string> argv = {"man", "--nh", "--nj", "-l", page};
  Outcome o = run_program(argv, {"LC_ALL=C", "MANWIDTH=80", "MANPAGER=cat", "PAGER=cat"});
  EXPECT_EQ(o.status, 0) << describe(argv, o);
  return o.out;
}

TEST(Help, AnswersOnlyBeforeTheFileSpecification) {
  // Drive C: is an empty folder, so a run that takes its argument as a name to search for finds
  // nothing: no output and exit status 1. That is how the table below tells a search from an
  // answered option.
  support::TempDir empty_drive;
  struct Case {
    std::vector<std::string> args;
    std::string out;
    int status;
  };
  // The version line ends in a plain LF, the usage text in CR LF. In the last case "--" ends the
  // options, so "--help" is itself the name searched for.
  const Case cases[] = {
      {{"--version"}, "dirscan " DIRSCAN_VERSION "\n", 0},
      // The program's own usage text is untouched by the help.
      {{}, "Syntax: DIRSCAN filename\r\n", 2},
      // An option after the file specification is the program's, which ignores it.
      {{"x", "--help"}, "", 1},
      {{"x", "--version"}, "", 1},
      {{"--", "--help"}, "", 1},
  };
  for (const auto &c : cases) {
    std::vector<std::string> argv = {DIRSCAN_BINARY};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    SCOPED_TRACE(describe(argv, {}));
    Outcome o = run_program(argv, {"DIRSCAN_DRIVE_C=" + empty_drive.path()});
    EXPECT_EQ(o.out, c.out) << describe(argv, o);
    EXPECT_EQ(o.status, c.status) << describe(argv, o);
  }

  Outcome help = run_program({DIRSCAN_BINARY, "--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.err, "");
  // rfind from position 0 can match only at the very start, which makes this a prefix test; the
  // later tests look at the rest of the text.
  EXPECT_EQ(help.out.rfind("Usage: dirscan [OPTION]... [--] FILESPEC\n", 0), 0u) << help.out;
}

TEST(Help, IsPlainAsciiUnderEightyColumns) {
  std::string text = help_text();
  ASSERT_FALSE(text.empty());
  EXPECT_EQ(text.back(), '\n');
  int number = 0;
  for (const auto &line : split_lines(text)) {
    number++;
    SCOPED_TRACE("line " + std::to_string(number) + ": [" + line + "]");
    // Bytes can stand for columns here because the next check admits printable ASCII only, which
    // also rules out tabs and carriage returns.
    EXPECT_LT(line.size(), 80u);
    // A byte of 0x80 or more fails whether char is signed or not: it is either negative or above
    // 0x7E. int(c) makes the message show its number.
    for (char c : line) EXPECT_TRUE(c >= 0x20 && c < 0x7F) << "byte " << int(c);
    if (!line.empty()) {
      EXPECT_NE(line.back(), ' ');
    }
  }
}

// The options in two columns, as GNU tools set them: every long option starts in the same
// column, after its short form or the blanks that stand for one, and every description (and
// each line it runs on over) in one column further on.
TEST(Help, OptionsStandInTwoColumns) {
  // Each set gathers the columns seen, so a set of one element means that all those lines agree.
  std::set<size_t> long_at, text_at, runs_on_at;
  for (const auto &line : section(split_lines(help_text()), "Options")) {
    SCOPED_TRACE("[" + line + "]");
    size_t first = line.find_first_not_of(' ');
    // Blank lines and text indented by two blanks that does not begin with a dash belong to
    // neither column.
    if (first == std::string::npos || (first == 2 && line[2] != '-')) continue;  // prose
    if (line[first] == '-') {
      // The gap is looked for from the dashes on, so the indentation is not mistaken for it. In "
      // -h, --help     show" the dashes are at 6, the gap at 12 and the description at 17. An
      // option line without a description finds no gap and stops the test.
      size_t dashes = line.find("--");
      long_at.insert(dashes);
      size_t gap = line.find("  ", dashes);
      ASSERT_NE(gap, std::string::npos);
      text_at.insert(line.find_first_not_of(' ', gap));
    } else {
      runs_on_at.insert(first);
    }
  }
  // Two blanks, "-h," and one more blank fill columns 0 to 5, which puts the long option at 6.
  EXPECT_EQ(long_at, std::set<size_t>{6});
  ASSERT_EQ(text_at.size(), 1u);
  // Comparing whole sets also demands at least one run-on line, since an empty set would differ
  // from text_at.
  EXPECT_EQ(runs_on_at, text_at);
}

TEST(ManPage, GroffFindsNothingToWarnAbout) {
  // -ww turns on all warnings and -z suppresses the formatted page, so whatever is still printed
  // is a complaint. Both outputs are checked because groff can warn and still exit with 0.
  std::vector<std::string> argv = {"groff", "-ww", "-z", "-man", built_man_page};
  Outcome o = run_program(argv);
  EXPECT_EQ(o.status, 0) << describe(argv, o);
  EXPECT_EQ(o.out + o.err, "") << describe(argv, o);
}

TEST(ManPage, RendersEverySectionAndTheVersion) {
  std::vector<std::string> lines = split_lines(rendered_man_page(built_man_page));
  ASSERT_FALSE(lines.empty());
  for (const char *heading : {"NAME", "SYNOPSIS", "DESCRIPTION", "OPTIONS", "ENVIRONMENT",
                              "EXIT STATUS", "EXAMPLES", "SEE ALSO"}) {
    SCOPED_TRACE(heading);
    EXPECT_FALSE(section(lines, heading).empty());
  }
  // squeeze takes off the indentation of the section body, which would otherwise defeat the prefix
  // test.
  EXPECT_EQ(squeeze(section(lines, "NAME").front()).rfind("dirscan - ", 0), 0u);
  // The footer names the version; it must be the one the program reports.
  EXPECT_EQ(lines.back().rfind("dirscan " DIRSCAN_VERSION " ", 0), 0u) << lines.back();
}

// Each fact as --help words it and as the manual page words it.
TEST(HelpAndManPage, BothSayWhatAUserNeeds) {
  // Both texts are squeezed before the search, so a phrase in the table must have single blanks
  // and no line ends or it can never be found.
  std::string help = squeeze(help_text());
  std::string man = squeeze(rendered_man_page(built_man_page));
  struct Item {
    const char *what, *in_help, *in_man;
  };
  // The search respects case and punctuation, hence two wordings where the texts differ in style,
  // such as FILESPEC and filespec or <letter> and letter. A doubled backslash is one backslash in
  // the text.
  const Item items[] = {
      {"usage", "Usage: dirscan [OPTION]... [--] FILESPEC", "dirscan [option]... [--] filespec"},
      {"short options", "-h, --help", "-h, --help"},
      {"where options end", "dirscan -- -X.TXT searches for -X.TXT",
       "dirscan -- -X.TXT searches for -X.TXT"},
      {"other options", "Any other option is refused with exit status 2",
       "Any other option is refused with exit status 2"},
      {"options", "dirscan --help | --version", "dirscan --help | --version"},
      {"parts of a specification", "[drive:][path\\]name", "[drive:][path\\]name"},
      {"start at the root", "without it, the root", "Without it, the search starts at the root"},
      {"relative path", "A path without a leading backslash starts from the drive's current",
       "A path without a leading backslash starts from the drive's current"},
      {"backslashes only before the name", "C:/TOOLS/*.COM is refused",
       "C:/TOOLS/*.COM is a bad file specification"},
      {"8.3 names", "8.3 name (up to 8 characters, a dot, up to 3)",
       "8.3 name (up to 8 characters, a dot, up to 3)"},
      {"wildcard ?", "? matches any one character", "? matches any one character"},
      {"wildcard *", "the rest of the name or of the extension",
       "the rest of the name or of the extension"},
      {"after a *", "(*A.COM is *.COM)", "(*A.COM is *.COM)"},
      {"dot entries", "the . and .. of each directory too", "the . and .. of each directory too"},
      {"case", "Case does not matter", "Case does not matter"},
      {"quoting", "Quote FILESPEC in single quotes", "Quote filespec in single quotes"},
      {"quoting example", "dirscan 'C:\\TOOLS\\*.COM'", "dirscan 'C:\\TOOLS\\*.COM'"},
      {"usage line", "\"Syntax: DIRSCAN filename\"", "Syntax: DIRSCAN filename"},
      {"drive variable", "DIRSCAN_DRIVE_<letter>=<path>", "DIRSCAN_DRIVE_letter=path"},
      {"image kinds", "FAT12, FAT16 or FAT32", "FAT12, FAT16 or FAT32"},
      {"block devices", "block device", "block device"},
      {"partition suffix", "@N picks partition N", "@N picks partition N"},
      {"logical partitions", "5 and up the logical ones", "5 and up the logical ones"},
      {"default partition", "the first FAT partition is used", "the first FAT partition is used"},
      {"default drive C:", "Without DIRSCAN_DRIVE_C, drive C: is the",
       "Without DIRSCAN_DRIVE_C, drive C: is the"},
      {"unmapped letters", "A letter with no variable and no --drive is an invalid drive",
       "A letter with no variable and no --drive is an invalid drive"},
      {"read-only", "Images are opened read-only", "Images are opened read-only"},
      {"small letters", "A small letter (DIRSCAN_DRIVE_d) works too, unless the capital one is set",
       "A small letter (DIRSCAN_DRIVE_d) works too, unless the capital one is set"},
      {"aliases", "appears as an alias BASE~N.EXT", "appears as an alias BASE~N.EXT"},
      {"volume label", "volume label as an entry of the root",
       "volume label as an entry of the root"},
      {"long names on images", "long names are ignored, as DOS ignores them, unless --lfn",
       "long names are ignored, as DOS ignores them, unless --lfn"},
      {"host folders in 8.3 names", "Without --lfn, names in host folders appear as DOS 8.3",
       "Without --lfn, names in host folders appear as DOS 8.3"},
      {"directories not entered",
       "Hidden and system directories are listed when their names match but are not searched",
       "Hidden and system directories are listed when their names match but are not searched"},
      {"dot names", "a name beginning with a dot is hidden",
       "a name beginning with a dot is hidden"},
      {"links", "symbolic link to a directory is a system entry",
       "symbolic link to a directory is a system entry"},
      {"repeated directory names", "\"repeated directory name, not searched\"",
       "\"repeated directory name, not searched\""},
      {"a repeat counts as unread", "a directory that could not be read",
       "counts as a directory that could not be read"},
      {"key stop", "pressing a key stops the listing before the next line is written",
       "pressing a key stops the listing before the next line is written"},
      {"key kept", "the key stays for the shell", "the key stays for the shell"},
      {"no key stop", "No key stops it when the output goes into a pipe or standard input is not",
       "No key stops it when the output goes into a pipe or standard input is not"},
      {"Ctrl-C", "Ctrl-C always does", "Ctrl-C always does"},
      {"closed pipe", "ends the run at once and quietly, by SIGPIPE",
       "ends the run at once and quietly, by SIGPIPE"},
  };
  // EXPECT rather than ASSERT lets one run report every missing phrase, and the trace names the
  // fact it belongs to.
  for (const auto &item : items) {
    SCOPED_TRACE(item.what);
    EXPECT_NE(help.find(item.in_help), std::string::npos) << "--help lacks: " << item.in_help;
    EXPECT_NE(man.find(item.in_man), std::string::npos) << "man page lacks: " << item.in_man;
  }
}

TEST(HelpAndManPage, ExitStatusTablesAgree) {
  auto help = exit_statuses(section(split_lines(help_text()), "Exit status"));
  auto man = exit_statuses(section(split_lines(rendered_man_page(built_man_page)), "EXIT STATUS"));
  // Four entries here, together with the check for each of 0 to 3 in the loop, leave no room for
  // any other status.
  ASSERT_EQ(help.size(), 4u);
  for (int status = 0; status <= 3; status++) {
    SCOPED_TRACE("status " + std::to_string(status));
    // Presence is checked before the lookup because operator[] would insert an empty meaning for a
    // missing status, which would also upset the size comparison at the end.
    ASSERT_TRUE(help.count(status));
    ASSERT_TRUE(man.count(status));
    EXPECT_EQ(man[status], help[status]);
  }
  EXPECT_EQ(man.size(), help.size());
}

TEST(HelpAndManPage, EveryHelpExampleIsInTheManPage) {
  std::vector<std::string> help_examples;
  for (const auto &line : section(split_lines(help_text()), "Examples"))
    if (line.size() > 2 && line.compare(0, 2, "  ") == 0 && line[2] != ' ')
      help_examples.push_back(line.substr(2));
  // The exact count keeps the loop below from passing on an empty list, so adding or removing an
  // example in --help means changing it. Lines indented deeper than two blanks are not counted as
  // examples.
  ASSERT_EQ(help_examples.size(), 3u);

  std::vector<std::string> man_examples;
  for (const auto &line : section(split_lines(rendered_man_page(built_man_page)), "EXAMPLES")) {
    // The indentation goes, so the "$ " prompt is found at any depth: "     $ dirscan 'X'" gives
    // "dirscan 'X'". Each rendered line is taken alone, so an example that wrapped would no longer
    // match.
    std::string text = squeeze(line);
    if (text.rfind("$ ", 0) == 0) man_examples.push_back(text.substr(2));
  }
  // The comparison runs one way only: the manual page may have further examples of its own.
  for (const auto &example : help_examples) {
    SCOPED_TRACE(example);
    // A specification the shell would change must be quoted.
    EXPECT_NE(example.find("dirscan '"), std::string::npos);
    EXPECT_NE(std::find(man_examples.begin(), man_examples.end(), example), man_examples.end());
  }
}

}  // namespace
