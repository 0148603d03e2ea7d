// DOS names for host folders: which names keep themselves, what the aliases look like, and that
// the answer depends only on the set of names, never on the order a folder lists them in.
#include "platform/host/names/short_names.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/host/names/code_page.h"
#include "platform/host/names/name_table.h"

namespace {

// Host name -> expected DOS name (code page 437 bytes).
using Expected = std::map<std::string, std::string>;

// What a host name would be as its own DOS name: code page 437, ASCII upper case, a trailing
// dot dropped.
std::string host_upper(const std::string &utf8) {
  std::string name;
  host::utf8_to_cp437(utf8, name);
  for (char &c : name)
    if (c >= 'a' && c <= 'z') c = char(c - 0x20);
  if (!name.empty() && name.back() == '.') name.pop_back();
  return name;
}

struct Case {
  const char *what;
  Expected names;
};

std::string show(const std::string &s) {
  std::string out;
  for (unsigned char c : s) {
    if (c >= 0x20 && c < 0x7F) {
      out += char(c);
    } else {
      char hex[8];
      snprintf(hex, sizeof hex, "<%02X>", c);
      out += hex;
    }
  }
  return out;
}

void check(const Case &c, std::vector<std::string> order) {
  std::vector<std::string_view> views(order.begin(), order.end());
  std::vector<host::ShortName> out;
  std::vector<uint32_t> sorted;
  host::make_short_names(views, out, &sorted);
  ASSERT_EQ(out.size(), order.size());
  for (size_t i = 0; i < order.size(); i++) {
    EXPECT_EQ(show(out[i].name), show(c.names.at(order[i]))) << "host name " << show(order[i]);
    EXPECT_EQ(out[i].alias, c.names.at(order[i]) != host_upper(order[i]));
  }
  // The order handed back is every entry once, bytewise by DOS name.
  std::vector<std::string> expected;
  for (auto &[host_name, dos_name] : c.names) expected.push_back(dos_name);
  std::sort(expected.begin(), expected.end(), [](const std::string &a, const std::string &b) {
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                        [](char x, char y) { return uint8_t(x) < uint8_t(y); });
  });
  std::vector<std::string> got;
  for (uint32_t i : sorted) got.push_back(out.at(i).name);
  EXPECT_EQ(got, expected);
}

const Case cases[] = {
    {"lower and mixed case keep their name",
     {{"lower.txt", "LOWER.TXT"}, {"Mixed.Txt", "MIXED.TXT"}}},
    {"long base and extension",
     {{"longfilename.text", "LONGFI~1.TEX"}, {"file.html", "FILE~1.HTM"}}},
    {"several dots: base to the first, extension after the last",
     {{"a.b.c.txt", "A~1.TXT"}, {"x.tar.gz", "X~1.GZ"}, {"ab.cdef", "AB~1.CDE"}}},
    {"blanks are removed", {{"my file.txt", "MYFILE~1.TXT"}, {"sp ace", "SPACE~1"}}},
    {"leading dots are stripped", {{".hidden", "HIDDEN~1"}, {".profile.bak", "PROFIL~1.BAK"}}},
    {"blanks among the dots, leading and inside",
     {{" . x y . t x t", "XY~1.TXT"},
      {"a.b c.d e f g", "A~1.DEF"},
      {"..abc def", "ABCDEF~1"},
      {". . .", "_~1"},
      {"x. ", "X~1"}}},
    {"eight and three fit, nine does not",
     {{"12345678.123", "12345678.123"}, {"123456789.txt", "123456~1.TXT"}}},
    {"case-only collisions: the bytewise first keeps the name",
     {{"ABC.TXT", "ABC.TXT"}, {"Abc.Txt", "ABC~1.TXT"}, {"abc.txt", "ABC~2.TXT"}}},
    {"an existing valid name is never handed out again",
     {{"LONGFI~1.TXT", "LONGFI~1.TXT"},
      {"longfilename.txt", "LONGFI~2.TXT"},
      {"FILE~1.HTM", "FILE~1.HTM"},
      {"file.html", "FILE~2.HTM"}}},
    {"a single trailing dot is dropped",
     {{"trail.", "TRAIL"}, {"ii.j.", "II.J"}, {"k.lmn.", "K.LMN"}, {"verylongname.", "VERYLO~1"}}},
    {"names of every length from 1 to 12 bytes sort as their bytes do",
     {{"A", "A"},
      {"AB", "AB"},
      {"ABC.D", "ABC.D"},
      {"ABCDEFG", "ABCDEFG"},
      {"ABCDEFGH", "ABCDEFGH"},
      {"ABCDEFGH.I", "ABCDEFGH.I"},
      {"ABCDEFGH.IJ", "ABCDEFGH.IJ"},
      {"ABCDEFGH.IJK", "ABCDEFGH.IJK"},
      {"abcdefgh.ij", "ABCDEF~1.IJ"},
      {"B", "B"},
      {"abcdefghijklmnop", "ABCDEF~1"}}},
    {"a trailing dot colliding with the plain name", {{"H", "H"}, {"h.", "H~1"}}},
    {"two trailing dots still get a name", {{"x..", "X~1"}, {"....", "_~1"}}},
    {"bytes DOS forbids force an alias with _",
     {{"a+b.txt", "A_B~1.TXT"},
      {"a[1].txt", "A_1_~1.TXT"},
      {"x;y", "X_Y~1"},
      {"c,d=e", "C_D_E~1"}}},
    {"UTF-8 that code page 437 holds is kept",
     {{"caf\xC3\xA9.txt", "CAF\x82.TXT"}, {"na\xC3\xAFve_long_name.txt", "NA\x8BVE_~1.TXT"}}},
    {"what the alias shows of a name with characters beyond ASCII",
     {{"abcdefgh\xE2\x98\x83.txt", "ABCDEF~1.TXT"},
      {"notebook1.\xC3\xA9t\xC3\xA9", "NOTEBO~1.\x82T\x82"},
      {"longname\xC3\xA9.", "LONGNA~1"},
      {"\xC3\xA9longname.txt", "\x82LONGN~1.TXT"},
      {"..\xC3\xA9.\xC3\xA9", "\x82~1.\x82"}}},
    {"a character code page 437 lacks, or a broken byte, forces an alias",
     {{"snow\xE2\x98\x83.txt", "SNOW_~1.TXT"}, {"a\xFF.txt", "A_~1.TXT"}}},
    {"numbers go to ~10 and beyond with a shorter base",
     {{"longfilename.text", "LONGFI~1.TEX"},
      {"longfilename1.txt", "LONGFI~1.TXT"},
      {"longfilename10.txt", "LONGFI~2.TXT"},
      {"longfilename11.txt", "LONGFI~3.TXT"},
      {"longfilename12.txt", "LONGFI~4.TXT"},
      {"longfilename2.txt", "LONGFI~5.TXT"},
      {"longfilename3.txt", "LONGFI~6.TXT"},
      {"longfilename4.txt", "LONGFI~7.TXT"},
      {"longfilename5.txt", "LONGFI~8.TXT"},
      {"longfilename6.txt", "LONGFI~9.TXT"},
      {"longfilename7.txt", "LONGF~10.TXT"},
      {"longfilename8.txt", "LONGF~11.TXT"},
      {"longfilename9.txt", "LONGF~12.TXT"}}},
    // A five-letter base shares its first five letters with the shortened bases of ~10 and up,
    // but its own ~1 is still free.
    {"a short base is not pushed up by ~10 of a longer one",
     {{"ABCDEFGH1.TXT", "ABCDEF~1.TXT"},
      {"ABCDEFGH2.TXT", "ABCDEF~2.TXT"},
      {"ABCDEFGH3.TXT", "ABCDEF~3.TXT"},
      {"ABCDEFGH4.TXT", "ABCDEF~4.TXT"},
      {"ABCDEFGH5.TXT", "ABCDEF~5.TXT"},
      {"ABCDEFGH6.TXT", "ABCDEF~6.TXT"},
      {"ABCDEFGH7.TXT", "ABCDEF~7.TXT"},
      {"ABCDEFGH8.TXT", "ABCDEF~8.TXT"},
      {"ABCDEFGH9.TXT", "ABCDEF~9.TXT"},
      {"ABCDEFGH91.TXT", "ABCDE~10.TXT"},
      {"abcde.x.txt", "ABCDE~1.TXT"}}},
};

TEST(ShortNames, Table) {
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> order;
    for (auto &[host_name, dos_name] : c.names) order.push_back(host_name);
    check(c, order);
    std::reverse(order.begin(), order.end());
    check(c, order);
    std::rotate(order.begin(), order.begin() + order.size() / 2, order.end());
    check(c, order);
  }
}

// Thousands of names with one prefix: every alias is different, and the numbers are the
// smallest ones, in bytewise order of the host names.
TEST(ShortNames, ManyNamesOnePrefixAreAllDifferent) {
  std::vector<std::string> names;
  for (int i = 0; i < 5000; i++) names.push_back("report_" + std::to_string(100000 + i) + ".text");
  std::vector<std::string_view> views(names.begin(), names.end());
  std::vector<host::ShortName> out;
  host::make_short_names(views, out);
  std::vector<std::string> got;
  for (auto &n : out) got.push_back(n.name);
  EXPECT_EQ(got[0], "REPORT~1.TEX");
  EXPECT_EQ(got[9], "REPOR~10.TEX");
  EXPECT_EQ(got[4999], "REP~5000.TEX");
  std::sort(got.begin(), got.end());
  EXPECT_EQ(std::unique(got.begin(), got.end()), got.end());
}

TEST(ShortNames, ValidNames) {
  struct Row {
    const char *name;
    bool valid;
  };
  const Row rows[] = {{"A", true},       {"ABCDEFGH.TXT", true}, {"ABCDEFGHI", false},
                      {"A.TEXT", false}, {"A.", false},          {".A", false},
                      {"A.B.C", false},  {"A B", false},         {"A+B", false},
                      {"~1", true},      {"CAF\x82", true},      {"", false},
                      {"A\x7F", false},  {"A\x01", false},       {"X]", false}};
  for (const Row &r : rows) {
    SCOPED_TRACE(show(r.name));
    EXPECT_EQ(host::is_valid_short_name(r.name), r.valid);
  }
}

// A name keeps itself exactly when its upper-case form is a valid DOS name: the listing judges
// the shape of a plain ASCII name while it upper-cases it, and must agree with the rule.
TEST(ShortNames, KeptExactlyWhenValid) {
  const char *const names[] = {
      "README.TXT",   "readme.txt",  "A.B.",         "a.b..",
      "A.",           "A..",         ".A",           "...",
      "ABCDEFGH",     "ABCDEFGHI",   "ABCDEFGH.",    "ABCDEFGHI.",
      "A.BCD",        "A.BC.",       "ABCDEFGH.123", "ABCDEFGH.1234",
      "ABCDEFGHI.12", "A B.TXT",     "A+B",          "x.y.z",
      "-_~!.$%",      "A\x7f",       "tab\tname",    "Caf\xc3\xa9.txt",
      "N\xc3\xa9.",   "12345678.1.", "a.b.c.",
  };
  for (const char *name : names) {
    SCOPED_TRACE(show(name));
    std::vector<std::string_view> views{name};
    std::vector<host::ShortName> out;
    host::make_short_names(views, out);
    std::string as_itself = host_upper(name);
    EXPECT_EQ(!out[0].alias, host::is_valid_short_name(as_itself));
    if (!out[0].alias) EXPECT_EQ(std::string(out[0].name), as_itself);
  }
}

}  // namespace

// The same rule for every ASCII byte in every place of names of 1 to 17 bytes, the lengths
// judged 16 bytes at a time and the longer ones alike.
TEST(ShortNames, EveryAsciiByteInEveryPlace) {
  const std::string forms[] = {
      "A", "AB.C", "ABCDEFGH.TXT", "abc.de.f", "ABCDEFGHIJKLMNOP", "ABCDEFGHIJKLMNOPQ"};
  for (const std::string &form : forms) {
    for (size_t place = 0; place <= form.size(); place++) {
      for (int byte = 1; byte < 0x80; byte++) {
        std::string name = form;
        if (place < form.size())
          name[place] = char(byte);
        else
          name += char(byte);
        SCOPED_TRACE(show(name));
        std::vector<std::string_view> views{name};
        std::vector<host::ShortName> out;
        host::make_short_names(views, out);
        std::string as_itself = host_upper(name);
        ASSERT_EQ(!out[0].alias, host::is_valid_short_name(as_itself));
        if (!out[0].alias) ASSERT_EQ(std::string(out[0].name), as_itself);
      }
    }
  }
}

// The table behind the aliases and the subdirectory index: every name from 0 to 14 bytes is
// its own key, those that share a head or a tail, differ in one place or only by a zero byte
// at the end, included.
TEST(NameTable, NamesOfEveryLengthAreTheirOwnKeys) {
  std::vector<std::string> names;
  const std::string letters = "ABCDEFGHIJKLMN";
  for (size_t n = 0; n <= letters.size(); n++) {
    names.push_back(letters.substr(0, n));                // shared head
    names.push_back(letters.substr(letters.size() - n));  // shared tail
    names.push_back(std::string(n, 'Z'));
    for (size_t k = 0; k < n; k++) {  // one byte changed, in every place
      names.push_back(std::string(n, 'Z'));
      names.back()[k] = 'Q';
    }
    if (n < letters.size()) names.push_back(letters.substr(0, n) + std::string(1, '\0'));
  }
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  host::NameTable table;
  for (size_t i = 0; i < names.size(); i++) {
    SCOPED_TRACE(show(names[i]));
    EXPECT_TRUE(table.insert(names[i], uint32_t(i)));
    EXPECT_FALSE(table.insert(names[i], 999));
  }
  for (size_t i = 0; i < names.size(); i++) {
    SCOPED_TRACE(show(names[i]));
    const uint32_t *found = table.find(names[i]);
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(*found, uint32_t(i));
  }
  EXPECT_EQ(table.find("ABCDEFGHIJKLMNO"), nullptr);  // longer than any key
  EXPECT_EQ(table.find("ZZQZZQ"), nullptr);           // two places changed
  table.clear();
  for (const std::string &name : names) EXPECT_EQ(table.find(name), nullptr) << show(name);
}

namespace {

// The names rule written out plainly, slow and simple: pass 1 and pass 2 in bytewise order of
// the host names, every alias number tried from 1 up against all the names handed out so far.
std::vector<std::string> names_by_the_rule(const std::vector<std::string> &names) {
  auto forbidden = [](unsigned char c) {
    return c < 0x20 || c == 0x7F || strchr(" \"*+,/:;<=>?[\\]|", c) != nullptr;
  };
  std::vector<size_t> order(names.size());
  for (size_t i = 0; i < order.size(); i++) order[i] = i;
  std::sort(order.begin(), order.end(), [&](size_t a, size_t b) { return names[a] < names[b]; });
  std::vector<std::string> forms(names.size()), out(names.size());
  std::vector<bool> exact(names.size());
  std::set<std::string> taken;
  for (size_t i : order) {
    exact[i] = host::utf8_to_cp437(names[i], forms[i]);
    for (char &c : forms[i])
      if (c >= 'a' && c <= 'z') c = char(c - 0x20);
    if (!forms[i].empty() && forms[i].back() == '.') forms[i].pop_back();
    if (exact[i] && host::is_valid_short_name(forms[i]) && taken.insert(forms[i]).second)
      out[i] = forms[i];
  }
  for (size_t i : order) {
    if (!out[i].empty()) continue;
    std::string s;
    for (char c : forms[i])
      if (c != ' ') s += forbidden(uint8_t(c)) ? '_' : c;
    s.erase(0, s.find_first_not_of('.') == std::string::npos ? s.size() : s.find_first_not_of('.'));
    std::string base = s.substr(0, s.find('.'));
    if (base.empty()) base = "_";
    size_t dot = s.rfind('.');
    std::string ext = dot == std::string::npos ? "" : s.substr(dot + 1, 3);
    for (int n = 1;; n++) {
      std::string tilde = "~" + std::to_string(n);
      std::string alias = base.substr(0, 8 - tilde.size()) + tilde + (ext.empty() ? "" : "." + ext);
      if (taken.insert(alias).second) {
        out[i] = alias;
        break;
      }
    }
  }
  return out;
}

// Folders made of pieces that collide (case twins, shared long heads, ready-made aliases, dots,
// blanks, characters beyond ASCII), up to hundreds of names, met in the order they were made,
// sorted and reversed: the names and the order are those of the rule.
TEST(ShortNames, GeneratedFoldersFollowTheRule) {
  const char *const pieces[] = {
      "a",    "B",    "abcdef", "ABCDEF",   "abcdefgh",     "~1", "~12", ".", "..",    " ",
      ".txt", ".TXT", ".text",  "\xC3\xA9", "\xE2\x98\x83", "+",  "1",   "2", "x.tar", "Read"};
  uint32_t seed = 12345;
  auto next = [&seed](uint32_t below) {
    seed = seed * 1103515245 + 12345;
    return (seed >> 16) % below;
  };
  for (int folder = 0; folder < 150; folder++) {
    std::set<std::string> unique;
    size_t want = 1 + next(folder % 10 == 0 ? 600 : 40);
    for (size_t tries = 0; unique.size() < want && tries < want * 4; tries++) {
      std::string name;
      for (uint32_t k = 1 + next(4); k > 0; k--) name += pieces[next(std::size(pieces))];
      unique.insert(name);
    }
    std::vector<std::string> made(unique.begin(), unique.end());
    // The order they were made in: shuffled from the sorted set.
    for (size_t i = made.size(); i > 1; i--) std::swap(made[i - 1], made[next(uint32_t(i))]);
    std::vector<std::string> sorted(unique.begin(), unique.end());
    std::vector<std::string> reversed(sorted.rbegin(), sorted.rend());
    for (const std::vector<std::string> *names : {&made, &sorted, &reversed}) {
      SCOPED_TRACE("folder " + std::to_string(folder) + ", " + std::to_string(names->size()) +
                   " names, " +
                   (names == &made     ? "as made"
                    : names == &sorted ? "sorted"
                                       : "reversed"));
      std::vector<std::string> expected = names_by_the_rule(*names);
      std::vector<std::string_view> views(names->begin(), names->end());
      std::vector<host::ShortName> out;
      std::vector<uint32_t> order;
      host::make_short_names(views, out, &order);
      ASSERT_EQ(out.size(), names->size());
      for (size_t i = 0; i < out.size(); i++) {
        ASSERT_EQ(show(out[i].name), show(expected[i])) << "host name " << show((*names)[i]);
        ASSERT_EQ(out[i].alias, expected[i] != host_upper((*names)[i])) << show((*names)[i]);
      }
      ASSERT_EQ(order.size(), out.size());
      for (size_t i = 1; i < order.size(); i++)
        ASSERT_LT(std::string(out[order[i - 1]].name), std::string(out[order[i]].name));
    }
  }
}

// Folders of names that keep themselves, of sizes on both sides of where the sort changes its
// way (a few, tens, hundreds, thousands), in a shuffled order: heads shared for 1 to 8 bytes
// (LEVEL01.DAT, ABCDEFGH.001), case twins that tie on their DOS name, names of every length.
// The names and their order are those of the rule.
TEST(ShortNames, FoldersOfEverySizeSortAsTheRule) {
  uint32_t seed = 4242;
  auto next = [&seed](uint32_t below) {
    seed = seed * 1103515245 + 12345;
    return (seed >> 16) % below;
  };
  const char *const heads[] = {"", "L", "LE", "LEVEL", "ABCDEFG", "ABCDEFGH"};
  for (size_t want : {2, 3, 4, 5, 7, 8, 9, 15, 16, 17, 63, 64, 65, 255, 256, 257, 1000, 3000}) {
    std::set<std::string> unique;
    while (unique.size() < want) {
      std::string name = heads[next(std::size(heads))];
      while (name.size() < 1 + next(8)) name += char("AZ09_-$~"[next(8)] + next(2));
      if (name.size() > 8) name.resize(8);
      if (next(2) != 0) name += "." + std::to_string(next(1000));
      if (next(8) == 0)
        for (char &c : name) c = char(tolower(uint8_t(c)));  // a twin of another, sometimes
      unique.insert(name);
    }
    std::vector<std::string> names(unique.begin(), unique.end());
    for (size_t i = names.size(); i > 1; i--) std::swap(names[i - 1], names[next(uint32_t(i))]);
    SCOPED_TRACE(std::to_string(names.size()) + " names");
    std::vector<std::string> expected = names_by_the_rule(names);
    std::vector<std::string_view> views(names.begin(), names.end());
    std::vector<host::ShortName> out;
    std::vector<uint32_t> order;
    host::make_short_names(views, out, &order);
    ASSERT_EQ(out.size(), names.size());
    for (size_t i = 0; i < out.size(); i++)
      ASSERT_EQ(show(out[i].name), show(expected[i])) << "host name " << show(names[i]);
    std::sort(expected.begin(), expected.end());
    ASSERT_EQ(order.size(), expected.size());
    for (size_t i = 0; i < order.size(); i++) ASSERT_EQ(out[order[i]].name, expected[i]) << i;
  }
}

// Hundreds of aliases whose order is not that of their host names (capitals before small
// letters among the host names, '+' before '-' there but '_' after it in the alias): the order
// of the DOS names, and the names, still those of the rule.
TEST(ShortNames, AliasesOutOfHostOrderFollowTheRule) {
  std::vector<std::string> names;
  for (int i = 0; i < 300; i++) {
    names.push_back("Zebra long name " + std::to_string(i));
    names.push_back("apple long name " + std::to_string(i) + ".txt");
    names.push_back("a+b long " + std::to_string(i));
    names.push_back("a-b long " + std::to_string(i));
  }
  std::vector<std::string> expected = names_by_the_rule(names);
  std::vector<std::string_view> views(names.begin(), names.end());
  std::vector<host::ShortName> out;
  std::vector<uint32_t> order;
  host::make_short_names(views, out, &order);
  for (size_t i = 0; i < out.size(); i++)
    ASSERT_EQ(show(out[i].name), show(expected[i])) << "host name " << show(names[i]);
  std::sort(expected.begin(), expected.end());
  ASSERT_EQ(order.size(), expected.size());
  for (size_t i = 0; i < order.size(); i++) ASSERT_EQ(out[order[i]].name, expected[i]);
}

// One alias class filled past ~9, ~99, ~999 and ~9999 (tens of thousands of names alike in
// their first 16 bytes and more, in a shuffled order, as a folder of manual pages holds them):
// the I-th host name in bytewise order gets number I + 1, its base cut to make room.
TEST(ShortNames, OneClassThroughEveryWidthOfNumber) {
  std::vector<std::string> names;
  for (int i = 0; i < 10050; i++)
    names.push_back("tool_group_command_subcommand_" + std::to_string(100000 + i * 7 % 10050) +
                    ".1.gz");
  uint32_t seed = 99;
  for (size_t i = names.size(); i > 1; i--) {
    seed = seed * 1103515245 + 12345;
    std::swap(names[i - 1], names[(seed >> 8) % i]);
  }
  std::vector<std::string_view> views(names.begin(), names.end());
  std::vector<host::ShortName> out;
  host::make_short_names(views, out);
  std::vector<size_t> order(names.size());
  for (size_t i = 0; i < order.size(); i++) order[i] = i;
  std::sort(order.begin(), order.end(), [&](size_t a, size_t b) { return names[a] < names[b]; });
  for (size_t rank = 0; rank < order.size(); rank++) {
    std::string tilde = "~" + std::to_string(rank + 1);
    std::string expected = std::string("TOOL_G").substr(0, 8 - tilde.size()) + tilde + ".GZ";
    ASSERT_EQ(show(out[order[rank]].name), show(expected)) << "host name " << names[order[rank]];
    ASSERT_TRUE(out[order[rank]].alias);
  }
}

// Classes that meet once their numbers widen, kept names that hold a number first, case twins,
// names alike for dozens of bytes: the names are those of the rule.
TEST(ShortNames, ClassesThatMeetFollowTheRule) {
  auto series = [](std::vector<std::string> &into, const std::string &head, int count,
                   const std::string &tail) {
    for (int i = 0; i < count; i++) into.push_back(head + std::to_string(i) + tail);
  };
  struct Folder {
    const char *what;
    std::vector<std::string> names;
  };
  std::vector<Folder> folders(6);
  // ABCDEX and ABCDEY apart for ~1 to ~9, the same ABCDE~NN past them.
  folders[0].what = "two bases one byte apart, past ~9";
  series(folders[0].names, "abcdeX long ", 14, ".txt");
  series(folders[0].names, "abcdeY long ", 14, ".txt");
  series(folders[0].names, "abcdZ long ", 3, ".txt");
  // Kept names that hold numbers of the class, one of every width, and one past the last.
  folders[1].what = "kept names holding numbers, past ~99";
  series(folders[1].names, "library_module_", 120, ".a");
  for (const char *kept : {"LIBRAR~1.A", "LIBRAR~5.A", "LIBRA~10.A", "LIBRA~11.A", "LIBR~100.A",
                           "LIBR~121.A", "LIB~1000.A"})
    folders[1].names.push_back(kept);
  folders[2].what = "past ~999, three classes, kept numbers at the edges";
  series(folders[2].names, "verylongname_", 1005, ".dat");
  series(folders[2].names, "verylongmane_", 12, ".dat");
  series(folders[2].names, "verylongname_", 7, ".DAT");
  for (const char *kept : {"VERYLO~9.DAT", "VERYL~99.DAT", "VERY~999.DAT", "VER~1000.DAT"})
    folders[2].names.push_back(kept);
  folders[3].what = "case twins and names alike for dozens of bytes";
  for (const char *head :
       {"Shared_Head_Of_Forty_Bytes_Or_So_______", "shared_head_of_forty_bytes_or_so_______"})
    series(folders[3].names, head, 40, ".conf");
  series(folders[3].names, "shared head ", 30, "");
  folders[4].what = "short bases, one and two bytes, no extension";
  series(folders[4].names, "a b", 25, "");
  series(folders[4].names, "ab c", 25, "");
  series(folders[4].names, " b", 25, "");
  folders[5].what = "extensions cut to three bytes meet";
  series(folders[5].names, "report ", 15, ".text");
  series(folders[5].names, "report ", 15, ".textile");
  series(folders[5].names, "report ", 15, ".tex");
  for (const Folder &folder : folders) {
    SCOPED_TRACE(folder.what);
    std::vector<std::string> names = folder.names;
    std::reverse(names.begin(), names.end());
    std::vector<std::string> expected = names_by_the_rule(names);
    std::vector<std::string_view> views(names.begin(), names.end());
    std::vector<host::ShortName> out;
    host::make_short_names(views, out);
    ASSERT_EQ(out.size(), names.size());
    for (size_t i = 0; i < out.size(); i++)
      ASSERT_EQ(show(out[i].name), show(expected[i])) << "host name " << show(names[i]);
  }
}

}  // namespace
