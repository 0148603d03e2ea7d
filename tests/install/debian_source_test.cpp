// The Debian source package against the tree it packs: the version its changelog gives is the
// version the build reports, and the licence its copyright file states is the one in LICENSE.
#include <gtest/gtest.h>

#include <string>

#include "tests/install/run_program.h"

namespace {

using namespace install_test;

const std::string debian = DIRSCAN_SOURCE_DIR "/debian";

// Blank runs and line ends squeezed out, so that a text and its refolded copy compare equal.
std::string words(const std::string &text) {
  std::string result;
  for (char c : text) {
    if (c == ' ' || c == '\n' || c == '\t') {
      if (!result.empty() && result.back() != ' ') result += ' ';
    } else {
      result += c;
    }
  }
  while (!result.empty() && result.back() == ' ') result.pop_back();
  return result;
}

std::string changelog_field(const std::string &field) {
  std::vector<std::string> argv = {"dpkg-parsechangelog", "-l", debian + "/changelog", "-S", field};
  Outcome o = run_program(argv);
  EXPECT_EQ(o.status, 0) << describe(argv, o);
  return words(o.out);
}

TEST(DebianSource, ChangelogNamesThisVersion) {
  // A native package: the package version is the program's, with no Debian revision.
  EXPECT_EQ(changelog_field("Source"), "dirscan");
  EXPECT_EQ(changelog_field("Version"), DIRSCAN_VERSION);
}

TEST(DebianSource, CopyrightStatesTheLicenceOfLicense) {
  std::string licence = read_file(DIRSCAN_SOURCE_DIR "/LICENSE");
  std::string copyright = read_file(debian + "/copyright");
  ASSERT_EQ(copyright.rfind("Format: https://www.debian.org/doc/packaging-manuals/"
                            "copyright-format/1.0/\n",
                            0),
            0u);

  // The stand-alone "License: Expat" paragraph, its lines unindented and " ." as blank lines.
  size_t at = copyright.find("\nLicense: Expat\n ");
  ASSERT_NE(at, std::string::npos) << copyright;
  std::string text;
  size_t line = copyright.find('\n', at + 1) + 1;
  while (line < copyright.size() && copyright[line] == ' ') {
    size_t end = copyright.find('\n', line);
    if (end == std::string::npos) end = copyright.size();
    std::string content = copyright.substr(line + 1, end - line - 1);
    text += (content == "." ? "" : content) + "\n";
    line = end + 1;
  }
  // LICENSE from the permission grant on: its title and copyright line are the paragraphs above.
  size_t grant = licence.find("Permission is hereby granted");
  ASSERT_NE(grant, std::string::npos);
  EXPECT_EQ(words(text), words(licence.substr(grant)));

  size_t holder = licence.find("Copyright (c) ");
  ASSERT_NE(holder, std::string::npos);
  std::string owner = licence.substr(holder + 14, licence.find('\n', holder) - holder - 14);
  EXPECT_NE(copyright.find("\nCopyright: " + owner + "\n"), std::string::npos) << owner;
}

}  // namespace
