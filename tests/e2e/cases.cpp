// The table itself: the trees first, then every case. Expected bytes are written out in full,
// CR LF included, in the order the walk must give them: a directory's own matches, then each
// subdirectory in listing order (directories, then files, bytewise by DOS name).
#include "tests/e2e/cases.h"

namespace e2e {

namespace {

// Makes a directory entry for a tree. The path is written from the root of the tree with forward
// slashes and no leading slash, so TOOLS/OLD becomes C:\TOOLS\OLD in the expected lines. A
// directory gets an entry of its own, and in the trees below it stands ahead of the entries inside
// it. With flags left at 0 it is a plain directory that the walk lists and enters.
Node dir(const char *path, unsigned flags = 0) {
  // The flags decide what the walk does with the directory. With kHidden or kSystem it is listed
  // when its name matches and may be named as the start, but the walk does not go into it: *.TXT
  // on attributes_tree gives no line for HIDDIR\IN.TXT, while C:\HIDDIR\*.TXT does. With kReadOnly
  // it is entered as usual. With kNoAccess the walk reports it, goes on with the next directory
  // and ends with status 2.
  return {.path = path, .type = NodeType::kDirectory, .flags = flags};
}
// Makes a file entry with the same path rules as dir(). There is no parameter for content or size,
// because the expected output consists of paths only. Flags on a file do not keep it out of the
// results: in attributes_tree the hidden, system and read-only files all come out for *.TXT, since
// only directories are passed over for being hidden or system.
Node file(const char *path, unsigned flags = 0) {
  // The path is taken byte for byte, so a letter outside ASCII is written as its UTF-8 bytes, as
  // in caf\xC3\xA9.txt. A hex escape in C++ runs on for as long as hex digits follow. Here a dot
  // or a slash ends it, but a name with a letter from a to f or a digit straight after the escape
  // must be split into two adjacent literals, or the escape swallows that character.
  return {.path = path, .type = NodeType::kFile, .flags = flags};
}
// Makes a symbolic link; the target is text that is resolved from the directory holding the link.
// It need not be listed earlier, or at all: LINK points to TOOLS, which comes after it, and GONE
// points to NOWHERE, which has no entry. The target decides how the link is treated. LINK is
// listed among the directories, ahead of GONE and PIPE, but is neither entered nor accepted as a
// start, while ALIAS.TXT is found like the file it points to.
Node symlink(const char *path, const char *target) {
  // Designated initializers have to follow the order in which Node declares its members, so target
  // comes after path and type. The flags are passed over and keep their default, as the attributes
  // of a link follow from what it points to and are not set by the tree.
  return {.path = path, .type = NodeType::kSymlink, .target = target};
}
// A named pipe exists only in a host folder, not on a DOS disk image, so the cases that use a tree
// with one are limited to kFolder and have dos_kinds 0. It is listed with the files when its name
// matches: the pattern * gives C:\PIPE after C:\GONE. It takes no flags, since its kind alone
// makes it count as hidden or system.
Node fifo(const char *path) { return {.path = path, .type = NodeType::kFifo}; }

// A chain of eight 8-character directories: 72 characters of path, so that one more level
// lands on either side of the 78 characters a path area holds.
#define DEEP_HOST "AAAAAAAA/BBBBBBBB/CCCCCCCC/DDDDDDDD/EEEEEEEE/FFFFFFFF/GGGGGGGG/HHHHHHHH"
#define DEEP "\\AAAAAAAA\\BBBBBBBB\\CCCCCCCC\\DDDDDDDD\\EEEEEEEE\\FFFFFFFF\\GGGGGGGG\\HHHHHHHH"

}  // namespace

// Builds the trees, the shared strings and the table on the first call and hands out the same
// table on each later one. The trees must be static and come before the table, because the cases
// store their addresses: a plain local tree would leave those pointers dangling after the return.
// A tree serves many cases, so a new entry can change the expected bytes of each case that walks
// it. The order of the entries does not set the order of the output: attributes_tree has SYSDIR
// before RODIR, but the expected lines have RODIR first.
const std::vector<Case> &cases() {
  // A small disk in the shape most cases need: two levels below TOOLS, names that recur.
  static const Tree main_tree = {
      .name = "main",
      .nodes = {dir("DOCS"), file("DOCS/README.TXT"), dir("TOOLS"), dir("TOOLS/OLD"),
                file("TOOLS/OLD/EDIT.COM"), file("TOOLS/EDIT.COM"), file("TOOLS/SORT.EXE"),
                file("AUTOEXEC.BAT"), file("COMMAND.COM"), file("README.TXT")},
  };
  // The second drive: a COMMAND.COM as on C:, so that a line from the wrong drive shows.
  static const Tree second_tree = {
      .name = "second",
      .nodes = {dir("SUB"), file("SUB/NOTE.TXT"), file("COMMAND.COM"), file("D.TXT")},
  };
  // Names without an extension, for the wildcards that select by name length and dots.
  static const Tree wild_tree = {
      .name = "wild",
      .nodes = {dir("AD"), file("AD/A"), file("A"), file("A.TXT"), file("AB"), file("AB.C"),
                file("ABC"), file("X")},
  };
  // Attributes as an image stores them.
  static const Tree attributes_tree = {
      .name = "attributes",
      .nodes = {dir("HIDDIR", kHidden), file("HIDDIR/IN.TXT"), dir("SYSDIR", kSystem),
                file("SYSDIR/IN.TXT"), dir("RODIR", kReadOnly), file("RODIR/R.TXT"), dir("TOOLS"),
                file("TOOLS/T.TXT"), file("A.TXT"), file("HID.TXT", kHidden),
                file("SYS.TXT", kSystem), file("RO.TXT", kReadOnly)},
  };
  // What a host folder makes hidden or system: a dot name, a link to a directory, a FIFO. A
  // link to a file is that file, a dangling link a file.
  static const Tree host_kinds_tree = {
      .name = "host_kinds",
      .nodes = {dir(".cache"), file(".cache/IN.TXT"), symlink("LINK", "TOOLS"), dir("TOOLS"),
                file("TOOLS/T.TXT"), file("A.TXT"), fifo("PIPE"), symlink("ALIAS.TXT", "A.TXT"),
                symlink("GONE", "NOWHERE")},
  };
  // Holds the read-only directory apart from the hidden and system ones. The cases on
  // attributes_tree are limited to images, whereas this tree has nothing that needs an image, so
  // its case leaves kinds and dos_kinds at their defaults. Its *.TXT must give A.TXT and then
  // RODIR\R.TXT, which shows that the read-only attribute, unlike hidden and system, does not keep
  // the walk out.
  static const Tree readonly_tree = {
      .name = "readonly",
      .nodes = {dir("RODIR", kReadOnly), file("RODIR/R.TXT"), file("A.TXT")},
  };
  // LOCKED sorts before ZED, so that the walk must go on past it.
  static const Tree locked_tree = {
      .name = "locked",
      .nodes = {file("A.TXT"), dir("LOCKED", kNoAccess), file("LOCKED/IN.TXT"), dir("ZED"),
                file("ZED/Z.TXT")},
  };
  // Host names that are not 8.3 names or not in capitals, two that differ only in case, one
  // with a byte DOS forbids in a name, one with a trailing dot, and one with a letter of the
  // code page (e acute, 82h).
  static const Tree names_tree = {
      .name = "names",
      .nodes = {dir("longdirectoryname"), file("longdirectoryname/deep.txt"),
                file("longfilename.txt"), file("lower.txt"), file("lowercase.txt"),
                file("Mixed.Txt"), file("a.b.c.txt"), file("ABC.TXT"), file("abc.txt"),
                file("caf\xC3\xA9.txt"), file("a+b.txt"), file("trail.")},
  };
  // A directory named with a code page letter, and a file named with a letter the code page
  // lacks (s circumflex), which becomes _ and needs an alias.
  static const Tree code_page_tree = {
      .name = "code_page",
      .nodes = {dir("caf\xC3\xA9"), file("caf\xC3\xA9/menu.txt"), file("\xC5\x9D.txt")},
  };
  // A blank is legal in a name stored on an image but not in the short name of a host file, so
  // this tree has two sets of expected lines. On an image MY DIR is printed whole; in a folder the
  // blank is dropped and a number added, which makes it MYDIR~1. Cases on this tree therefore have
  // to set kinds to kImages or kFolder. SUB and C.COM lie one level further down to show that the
  // name is carried whole, or as its alias, into deeper paths.
  static const Tree blank_tree = {
      .name = "blank",
      .nodes = {dir("MY DIR"), file("MY DIR/B.COM"), dir("MY DIR/SUB"), file("MY DIR/SUB/C.COM"),
                file("A.COM"), file("MY FILE.TXT")},
  };
  // Below the chain: IIII (77 characters), IIII\J (79, one more than a path area holds) and
  // KKKKK (78, the longest that fits).
  static const Tree deep_tree = {
      .name = "deep",
      .nodes = {dir("AAAAAAAA"), dir("AAAAAAAA/BBBBBBBB"), dir("AAAAAAAA/BBBBBBBB/CCCCCCCC"),
                dir("AAAAAAAA/BBBBBBBB/CCCCCCCC/DDDDDDDD"),
                dir("AAAAAAAA/BBBBBBBB/CCCCCCCC/DDDDDDDD/EEEEEEEE"),
                dir("AAAAAAAA/BBBBBBBB/CCCCCCCC/DDDDDDDD/EEEEEEEE/FFFFFFFF"),
                dir("AAAAAAAA/BBBBBBBB/CCCCCCCC/DDDDDDDD/EEEEEEEE/FFFFFFFF/GGGGGGGG"),
                dir(DEEP_HOST), dir(DEEP_HOST "/IIII"), file(DEEP_HOST "/IIII/X.TXT"),
                dir(DEEP_HOST "/IIII/J"), file(DEEP_HOST "/IIII/J/Y.TXT"), dir(DEEP_HOST "/KKKKK"),
                file(DEEP_HOST "/KKKKK/Z.TXT")},
  };
  // mlabel puts the label in the first free slot: behind the root's other entries.
  static const Tree label_tree = {
      .name = "label",
      .nodes = {dir("SUB"), file("SUB/B.TXT"), file("A.TXT")},
      .label = "WORKDISK",
  };

  // Expected on standard output, with status 2 and nothing on the error stream, when the command
  // line has no parameter or only blanks. A parameter that is present but empty, or a quoted
  // blank, is a different case: it counts as an empty name, finds nothing and ends with status 1
  // without this text. Lines on standard output end in CR LF, while the error messages in this
  // table end in a bare LF.
  static const char *const kSyntax = "Syntax: DIRSCAN filename\r\n";
  // The complete walk of main_tree for *.*, sixteen lines in four blocks: five from the root,
  // three from DOCS, five from TOOLS and three from TOOLS\OLD. The root has no dot entries, and
  // each directory below it starts with its two. A directory appears first as a match in its
  // parent's block and is entered only when that block is complete, so C:\TOOLS\OLD comes before
  // EDIT.COM and SORT.EXE but its contents come after them. An entry added to main_tree needs a
  // line here as well.
  static const char *const kMainAll =
      "C:\\DOCS\r\n"
      "C:\\TOOLS\r\n"
      "C:\\AUTOEXEC.BAT\r\n"
      "C:\\COMMAND.COM\r\n"
      "C:\\README.TXT\r\n"
      "C:\\DOCS\\.\r\n"
      "C:\\DOCS\\..\r\n"
      "C:\\DOCS\\README.TXT\r\n"
      "C:\\TOOLS\\.\r\n"
      "C:\\TOOLS\\..\r\n"
      "C:\\TOOLS\\OLD\r\n"
      "C:\\TOOLS\\EDIT.COM\r\n"
      "C:\\TOOLS\\SORT.EXE\r\n"
      "C:\\TOOLS\\OLD\\.\r\n"
      "C:\\TOOLS\\OLD\\..\r\n"
      "C:\\TOOLS\\OLD\\EDIT.COM\r\n";
  // The matches of *.COM on the whole drive. DOCS is searched between the root and TOOLS but has
  // no match, and a directory without a match leaves no line. Two cases share the string, one
  // started in the root and one in TOOLS; the equal result is the point, because a name without a
  // path must be searched from the root whatever the current directory is. A search from the
  // current directory would lose the COMMAND.COM line.
  static const char *const kAllCom =
      "C:\\COMMAND.COM\r\n"
      "C:\\TOOLS\\EDIT.COM\r\n"
      "C:\\TOOLS\\OLD\\EDIT.COM\r\n";
  static const char *const kToolsCom =
      "C:\\TOOLS\\EDIT.COM\r\n"
      "C:\\TOOLS\\OLD\\EDIT.COM\r\n";
  // Names the first directory whose path does not fit, counted without the drive: 72 for the
  // chain, 5 for \IIII and 2 for \J make 79, one over the limit. Met during a walk, it costs only
  // that directory: the lines for X.TXT and Z.TXT still come out, and the status is 2. Met as the
  // start, by IIII\J from inside the chain, it ends the run with no lines. The path has no closing
  // backslash here, unlike the start path in a "path not found" message.
  static const char *const kDeepTooLong = "dirscan: C:" DEEP "\\IIII\\J: path too long\n";

  // Members a case leaves out keep the defaults of Case. Status is 1 when nothing matches and 2
  // when the start is refused or a directory had to be skipped, even if lines were written. Set
  // kinds or dos_kinds when the result depends on where the tree is stored, as with aliases,
  // attributes and the label. Limits are tested on both sides: AUTOEXECX.BAT has 13 characters and
  // is cut to AUTOEXEC.BAT, AUTOEXECXY.BAT has 14 and is refused. The name part is checked before
  // the drive, so A:B:*.* complains about the colon although no drive A is given.
  static const std::vector<Case> table = {
      // ---- the usage text ----
      {.name = "no_parameter_shows_usage", .tree = &main_tree, .out = kSyntax, .status = 2},
      // argv cannot hold a tail of blanks: on Linux it is the shell line "dirscan   ".
      {.name = "tail_of_blanks_shows_usage",
       .tree = &main_tree,
       .out = kSyntax,
       .status = 2,
       .dos_tail = "   "},

      // ---- the whole drive, from its root ----
      {.name = "name_alone_searches_whole_drive",
       .args = {"*.COM"},
       .tree = &main_tree,
       .out = kAllCom},
      {.name = "name_alone_starts_at_root_not_current_dir",
       .args = {"*.COM"},
       .tree = &main_tree,
       .start_dir = "TOOLS",
       .out = kAllCom,
       .kinds = kFolder},
      {.name = "star_dot_star_lists_dot_entries_below_root_only",
       .args = {"*.*"},
       .tree = &main_tree,
       .out = kMainAll,
       .dos_kinds = kImage},
      {.name = "name_found_at_every_level",
       .args = {"README.TXT"},
       .tree = &main_tree,
       .out = "C:\\README.TXT\r\nC:\\DOCS\\README.TXT\r\n"},
      {.name = "no_match_writes_nothing", .args = {"*.XYZ"}, .tree = &main_tree, .status = 1},
      {.name = "root_lines_have_one_backslash",
       .args = {"C:\\*.BAT"},
       .tree = &main_tree,
       .out = "C:\\AUTOEXEC.BAT\r\n"},
      {.name = "directory_name_without_closing_backslash_is_a_name",
       .args = {"C:\\TOOLS"},
       .tree = &main_tree,
       .out = "C:\\TOOLS\r\n"},
      {.name = "long_name_part_is_cut_to_eight_three",
       .args = {"AUTOEXECX.BAT"},
       .tree = &main_tree,
       .out = "C:\\AUTOEXEC.BAT\r\n"},

      // ---- drive letters ----
      {.name = "small_drive_letter_shown_as_capital",
       .args = {"c:\\tools\\*.com"},
       .tree = &main_tree,
       .out = kToolsCom},
      {.name = "small_drive_letter_without_path",
       .args = {"c:*.bat"},
       .tree = &main_tree,
       .out = "C:\\AUTOEXEC.BAT\r\n"},
      {.name = "second_drive_searched_alone",
       .args = {"D:*.COM"},
       .tree = &main_tree,
       .more_drives = {{'D', &second_tree}},
       .out = "D:\\COMMAND.COM\r\n"},
      {.name = "second_drive_whole",
       .args = {"D:*.*"},
       .tree = &main_tree,
       .more_drives = {{'D', &second_tree}},
       .out = "D:\\SUB\r\nD:\\COMMAND.COM\r\nD:\\D.TXT\r\nD:\\SUB\\.\r\nD:\\SUB\\..\r\n"
              "D:\\SUB\\NOTE.TXT\r\n",
       .dos_kinds = kImage},
      {.name = "second_drive_from_a_subdirectory_of_c",
       .args = {"D:*.*"},
       .tree = &main_tree,
       .more_drives = {{'D', &second_tree}},
       .start_dir = "TOOLS",
       .out = "D:\\SUB\r\nD:\\COMMAND.COM\r\nD:\\D.TXT\r\nD:\\SUB\\.\r\nD:\\SUB\\..\r\n"
              "D:\\SUB\\NOTE.TXT\r\n",
       .kinds = kFolder,
       .dos_kinds = kImage},
      {.name = "second_drive_small_letter_and_path",
       .args = {"d:\\sub\\*.txt"},
       .tree = &main_tree,
       .more_drives = {{'D', &second_tree}},
       .out = "D:\\SUB\\NOTE.TXT\r\n"},
      {.name = "second_drive_relative_path",
       .args = {"D:SUB\\*.*"},
       .tree = &main_tree,
       .more_drives = {{'D', &second_tree}},
       .out = "D:\\SUB\\.\r\nD:\\SUB\\..\r\nD:\\SUB\\NOTE.TXT\r\n"},
      {.name = "second_drive_path_missing_there",
       .args = {"D:\\TOOLS\\*.*"},
       .tree = &main_tree,
       .more_drives = {{'D', &second_tree}},
       .status = 2,
       .err = "dirscan: D:\\TOOLS\\: path not found\n"},
      {.name = "drive_a_in_small_letter",
       .args = {"a:*.com"},
       .tree = &main_tree,
       .more_drives = {{'A', &second_tree}},
       .out = "A:\\COMMAND.COM\r\n"},

      // ---- devices: find first answers for their names in every directory ----
      {.name = "device_found_in_every_directory",
       .args = {"NUL"},
       .tree = &main_tree,
       .out = "C:\\NUL\r\nC:\\DOCS\\NUL\r\nC:\\TOOLS\\NUL\r\nC:\\TOOLS\\OLD\\NUL\r\n"},
      {.name = "device_extension_ignored",
       .args = {"CON.TXT"},
       .tree = &main_tree,
       .out = "C:\\CON\r\nC:\\DOCS\\CON\r\nC:\\TOOLS\\CON\r\nC:\\TOOLS\\OLD\\CON\r\n"},
      {.name = "device_in_small_letters_with_a_wildcard_extension",
       .args = {"aux.*"},
       .tree = &main_tree,
       .out = "C:\\AUX\r\nC:\\DOCS\\AUX\r\nC:\\TOOLS\\AUX\r\nC:\\TOOLS\\OLD\\AUX\r\n"},
      {.name = "device_below_a_start_path",
       .args = {"\\TOOLS\\PRN"},
       .tree = &main_tree,
       .out = "C:\\TOOLS\\PRN\r\nC:\\TOOLS\\OLD\\PRN\r\n"},
      {.name = "device_on_a_second_drive",
       .args = {"D:COM1.BAT"},
       .tree = &main_tree,
       .more_drives = {{'D', &second_tree}},
       .out = "D:\\COM1\r\nD:\\SUB\\COM1\r\n"},
      {.name = "device_with_a_trailing_dot",
       .args = {"LPT1."},
       .tree = &second_tree,
       .out = "C:\\LPT1\r\nC:\\SUB\\LPT1\r\n"},
      {.name = "device_is_no_directory",
       .args = {"\\NUL\\*.*"},
       .tree = &main_tree,
       .status = 2,
       .err = "dirscan: C:\\NUL\\: path not found\n"},
      {.name = "wildcard_in_a_device_name_finds_no_device",
       .args = {"NU?"},
       .tree = &main_tree,
       .status = 1},

      // ---- the command line ----
      {.name = "quoted_parameter_leading_blanks_dropped",
       .args = {"   *.BAT"},
       .tree = &main_tree,
       .out = "C:\\AUTOEXEC.BAT\r\n"},
      {.name = "second_parameter_ignored",
       .args = {"*.BAT", "Q:*.*"},
       .tree = &main_tree,
       .out = "C:\\AUTOEXEC.BAT\r\n"},
      {.name = "quoted_blank_is_an_empty_name", .args = {" "}, .tree = &main_tree, .status = 1},
      {.name = "empty_parameter_is_an_empty_name", .args = {""}, .tree = &main_tree, .status = 1},
      {.name = "tail_longer_than_dos_allows_refused",
       .args = {"*.COM", std::string(150, 'X')},
       .tree = &main_tree,
       .status = 2,
       .err = "dirscan: command line too long\n",
       .dos_kinds = 0},

      // ---- the starting path ----
      {.name = "full_path_of_one_file",
       .args = {"C:\\TOOLS\\OLD\\EDIT.COM"},
       .tree = &main_tree,
       .out = "C:\\TOOLS\\OLD\\EDIT.COM\r\n"},
      {.name = "absolute_start_path",
       .args = {"C:\\TOOLS\\*.COM"},
       .tree = &main_tree,
       .out = kToolsCom},
      {.name = "start_path_without_drive",
       .args = {"\\TOOLS\\*.COM"},
       .tree = &main_tree,
       .out = kToolsCom},
      {.name = "start_path_with_doubled_closing_backslash",
       .args = {"C:\\TOOLS\\\\*.COM"},
       .tree = &main_tree,
       .out = kToolsCom},
      {.name = "start_path_lists_own_matches_before_subdirectories",
       .args = {"C:\\TOOLS\\*.*"},
       .tree = &main_tree,
       .out = "C:\\TOOLS\\.\r\nC:\\TOOLS\\..\r\nC:\\TOOLS\\OLD\r\nC:\\TOOLS\\EDIT.COM\r\n"
              "C:\\TOOLS\\SORT.EXE\r\nC:\\TOOLS\\OLD\\.\r\nC:\\TOOLS\\OLD\\..\r\n"
              "C:\\TOOLS\\OLD\\EDIT.COM\r\n"},
      {.name = "start_path_with_dot_dot_resolved",
       .args = {"\\DOCS\\..\\TOOLS\\*.COM"},
       .tree = &main_tree,
       .out = kToolsCom},
      {.name = "start_path_with_slash_between_directories",
       .args = {"C:\\TOOLS/OLD\\*.COM"},
       .tree = &main_tree,
       .out = "C:\\TOOLS\\OLD\\EDIT.COM\r\n"},
      {.name = "start_path_trailing_dot_dropped",
       .args = {"\\TOOLS.\\*.COM"},
       .tree = &main_tree,
       .out = kToolsCom,
       .dos_kinds = 0},
      {.name = "relative_start_path_from_root_reaches_every_level",
       .args = {"TOOLS\\*.COM"},
       .tree = &main_tree,
       .out = kToolsCom},
      {.name = "relative_start_path_from_subdirectory",
       .args = {"OLD\\*.*"},
       .tree = &main_tree,
       .start_dir = "TOOLS",
       .out = "C:\\TOOLS\\OLD\\.\r\nC:\\TOOLS\\OLD\\..\r\nC:\\TOOLS\\OLD\\EDIT.COM\r\n",
       .kinds = kFolder},
      {.name = "relative_start_path_with_drive",
       .args = {"C:OLD\\*.COM"},
       .tree = &main_tree,
       .start_dir = "TOOLS",
       .out = "C:\\TOOLS\\OLD\\EDIT.COM\r\n",
       .kinds = kFolder},
      {.name = "relative_start_path_dot",
       .args = {".\\*.COM"},
       .tree = &main_tree,
       .start_dir = "TOOLS",
       .out = kToolsCom,
       .kinds = kFolder},
      {.name = "relative_start_path_up_and_over",
       .args = {"..\\DOCS\\*.TXT"},
       .tree = &main_tree,
       .start_dir = "TOOLS",
       .out = "C:\\DOCS\\README.TXT\r\n",
       .kinds = kFolder},
      {.name = "rooted_path_from_subdirectory",
       .args = {"\\*.BAT"},
       .tree = &main_tree,
       .start_dir = "TOOLS",
       .out = "C:\\AUTOEXEC.BAT\r\n",
       .kinds = kFolder},
      {.name = "dot_dot_never_climbs_above_root",
       .args = {"\\..\\TOOLS\\*.COM"},
       .tree = &main_tree,
       .out = kToolsCom},

      // ---- empty name part ----
      {.name = "empty_name_part_finds_nothing",
       .args = {"C:\\TOOLS\\"},
       .tree = &main_tree,
       .status = 1},
      {.name = "root_alone_finds_nothing", .args = {"C:\\"}, .tree = &main_tree, .status = 1},
      {.name = "pattern_with_two_dots_finds_nothing",
       .args = {"*.*.*"},
       .tree = &main_tree,
       .status = 1},

      // ---- refused before the walk ----
      {.name = "missing_start_path",
       .args = {"C:\\NOSUCH\\*.*"},
       .tree = &main_tree,
       .status = 2,
       .err = "dirscan: C:\\NOSUCH\\: path not found\n"},
      {.name = "missing_relative_start_path",
       .args = {"NOSUCH\\*.*"},
       .tree = &main_tree,
       .status = 2,
       .err = "dirscan: C:NOSUCH\\: path not found\n"},
      {.name = "file_as_start_path",
       .args = {"\\README.TXT\\*.*"},
       .tree = &main_tree,
       .status = 2,
       .err = "dirscan: C:\\README.TXT\\: path not found\n"},
      {.name = "slash_in_name_part",
       .args = {"C:/TOOLS/*.COM"},
       .tree = &main_tree,
       .status = 2,
       .err = "dirscan: C:/TOOLS/*.COM: invalid file specification: a slash in the name: separate "
              "directories with backslashes\n"},
      {.name = "colon_in_name_part",
       .args = {"A:B:*.*"},
       .tree = &main_tree,
       .status = 2,
       .err = "dirscan: A:B:*.*: invalid file specification: a colon out of place: only a drive "
              "letter takes one\n"},
      {.name = "colon_in_third_place_is_no_drive_part",
       .args = {"AB:*.*"},
       .tree = &main_tree,
       .status = 2,
       .err = "dirscan: AB:*.*: invalid file specification: a colon out of place: only a drive "
              "letter takes one\n"},
      // The name part is checked before the drive: ":" would name no drive either.
      {.name = "doubled_colon_is_a_colon_in_the_name",
       .args = {"::*.*"},
       .tree = &main_tree,
       .status = 2,
       .err = "dirscan: ::*.*: invalid file specification: a colon out of place: only a drive "
              "letter takes one\n"},
      {.name = "name_part_longer_than_its_area",
       .args = {"AUTOEXECXY.BAT"},
       .tree = &main_tree,
       .status = 2,
       .err = "dirscan: AUTOEXECXY.BAT: invalid file specification: a name longer than 8.3\n"},
      {.name = "digit_drive_is_no_drive",
       .args = {"1:*.*"},
       .tree = &main_tree,
       .status = 2,
       .err = "dirscan: 1: invalid drive specification: a drive is a letter and a colon\n"},
      {.name = "unmapped_drive",
       .args = {"Q:*.*"},
       .tree = &main_tree,
       .status = 2,
       .err = "dirscan: Q: invalid drive specification: set DIRSCAN_DRIVE_Q to a folder or a "
              "disk image, or give --drive Q=VALUE\n",
       // DOS has no variables to set.
       .dos_err = "dirscan: Q: invalid drive specification\n"},
      {.name = "unmapped_drive_small_letter",
       .args = {"q:*.*"},
       .tree = &main_tree,
       .status = 2,
       .err = "dirscan: Q: invalid drive specification: set DIRSCAN_DRIVE_Q to a folder or a "
              "disk image, or give --drive Q=VALUE\n",
       // DOS has no variables to set.
       .dos_err = "dirscan: Q: invalid drive specification\n"},
      {.name = "unmapped_drive_a",
       .args = {"A:*.*"},
       .tree = &main_tree,
       .status = 2,
       .err = "dirscan: A: invalid drive specification: set DIRSCAN_DRIVE_A to a folder or a "
              "disk image, or give --drive A=VALUE\n",
       // DOS has no variables to set.
       .dos_err = "dirscan: A: invalid drive specification\n"},
      {.name = "colon_alone_is_no_drive",
       .args = {":*.*"},
       .tree = &main_tree,
       .status = 2,
       .err = "dirscan: : invalid drive specification: a drive is a letter and a colon\n"},
      {.name = "wildcard_in_start_path_is_refused",
       .args = {"\\T*\\*.COM"},
       .tree = &main_tree,
       .status = 2,
       .err = "dirscan: \\T*\\*.COM: invalid file specification: a wildcard in the path: only the "
              "name takes one\n"},
      {.name = "question_mark_in_start_path_is_refused",
       .args = {"\\TOOL?\\*.COM"},
       .tree = &main_tree,
       .status = 2,
       .err = "dirscan: \\TOOL?\\*.COM: invalid file specification: a wildcard in the path: only "
              "the name takes one\n"},

      // ---- wildcards ----
      {.name = "star_matches_names_without_extension",
       .args = {"*"},
       .tree = &wild_tree,
       .out = "C:\\AD\r\nC:\\A\r\nC:\\AB\r\nC:\\ABC\r\nC:\\X\r\nC:\\AD\\.\r\nC:\\AD\\..\r\n"
              "C:\\AD\\A\r\n",
       .dos_kinds = 0},
      {.name = "star_dot_is_star",
       .args = {"*."},
       .tree = &wild_tree,
       .out = "C:\\AD\r\nC:\\A\r\nC:\\AB\r\nC:\\ABC\r\nC:\\X\r\nC:\\AD\\.\r\nC:\\AD\\..\r\n"
              "C:\\AD\\A\r\n",
       .dos_kinds = 0},
      {.name = "question_mark_matches_dot_entries",
       .args = {"?"},
       .tree = &wild_tree,
       .out = "C:\\A\r\nC:\\X\r\nC:\\AD\\.\r\nC:\\AD\\..\r\nC:\\AD\\A\r\n",
       .dos_kinds = 0},
      {.name = "matching_subdirectory_listed_and_entered",
       .args = {"A?"},
       .tree = &wild_tree,
       .out = "C:\\AD\r\nC:\\A\r\nC:\\AB\r\nC:\\AD\\A\r\n",
       .dos_kinds = kFolder},
      {.name = "question_mark_with_any_extension",
       .args = {"?.*"},
       .tree = &wild_tree,
       .out = "C:\\A\r\nC:\\A.TXT\r\nC:\\X\r\nC:\\AD\\.\r\nC:\\AD\\..\r\nC:\\AD\\A\r\n",
       .dos_kinds = 0},
      {.name = "dot_star_matches_only_dot",
       .args = {".*"},
       .tree = &wild_tree,
       .out = "C:\\AD\\.\r\n",
       .dos_kinds = 0},

      // ---- attributes ----
      {.name = "hidden_and_system_files_found_their_directories_not_entered",
       .args = {"*.TXT"},
       .tree = &attributes_tree,
       .out = "C:\\A.TXT\r\nC:\\HID.TXT\r\nC:\\RO.TXT\r\nC:\\SYS.TXT\r\nC:\\RODIR\\R.TXT\r\n"
              "C:\\TOOLS\\T.TXT\r\n",
       .kinds = kImages,
       .dos_kinds = kImage},
      {.name = "hidden_and_system_directories_listed_when_they_match",
       .args = {"*"},
       .tree = &attributes_tree,
       .out = "C:\\HIDDIR\r\nC:\\RODIR\r\nC:\\SYSDIR\r\nC:\\TOOLS\r\nC:\\RODIR\\.\r\n"
              "C:\\RODIR\\..\r\nC:\\TOOLS\\.\r\nC:\\TOOLS\\..\r\n",
       .kinds = kImages,
       .dos_kinds = kImage},
      {.name = "hidden_directory_can_be_the_start",
       .args = {"C:\\HIDDIR\\*.TXT"},
       .tree = &attributes_tree,
       .out = "C:\\HIDDIR\\IN.TXT\r\n",
       .kinds = kImages,
       .dos_kinds = 0},
      {.name = "system_directory_can_be_the_start",
       .args = {"C:\\SYSDIR\\*.*"},
       .tree = &attributes_tree,
       .out = "C:\\SYSDIR\\.\r\nC:\\SYSDIR\\..\r\nC:\\SYSDIR\\IN.TXT\r\n",
       .kinds = kImages,
       .dos_kinds = 0},
      {.name = "dot_directory_and_link_not_entered",
       .args = {"*.TXT"},
       .tree = &host_kinds_tree,
       .out = "C:\\A.TXT\r\nC:\\ALIAS.TXT\r\nC:\\TOOLS\\T.TXT\r\n",
       .kinds = kFolder,
       .dos_kinds = 0},
      {.name = "dot_directory_link_and_fifo_listed_when_they_match",
       .args = {"*"},
       .tree = &host_kinds_tree,
       .out = "C:\\CACHE~1\r\nC:\\LINK\r\nC:\\TOOLS\r\nC:\\GONE\r\nC:\\PIPE\r\n"
              "C:\\TOOLS\\.\r\n"
              "C:\\TOOLS\\..\r\n",
       .kinds = kFolder,
       .dos_kinds = 0},
      {.name = "dot_directory_can_be_the_start",
       .args = {"C:\\CACHE~1\\*.*"},
       .tree = &host_kinds_tree,
       .out = "C:\\CACHE~1\\.\r\nC:\\CACHE~1\\..\r\nC:\\CACHE~1\\IN.TXT\r\n",
       .kinds = kFolder,
       .dos_kinds = 0},
      {.name = "link_to_directory_cannot_be_the_start",
       .args = {"C:\\LINK\\*.*"},
       .tree = &host_kinds_tree,
       .status = 2,
       .err = "dirscan: C:\\LINK\\: path not found\n",
       .kinds = kFolder,
       .dos_kinds = 0},
      {.name = "read_only_directory_entered",
       .args = {"*.TXT"},
       .tree = &readonly_tree,
       .out = "C:\\A.TXT\r\nC:\\RODIR\\R.TXT\r\n"},
      // Runs unprivileged: the runner drops to user nobody for a tree with a locked folder.
      {.name = "unreadable_directory_skipped_walk_goes_on",
       .args = {"*.TXT"},
       .tree = &locked_tree,
       .out = "C:\\A.TXT\r\nC:\\ZED\\Z.TXT\r\n",
       .status = 2,
       .err = "dirscan: C:\\LOCKED: access denied\n",
       .kinds = kFolder,
       .dos_kinds = 0},
      // Refused and named, nothing listed; the reason is not held to, since the folder is there
      // and only may not be read.
      {.name = "unreadable_start_directory_refused",
       .args = {"C:\\LOCKED\\*.*"},
       .tree = &locked_tree,
       .status = 2,
       .err = "dirscan: C:\\LOCKED\\: ",
       .err_match = ErrMatch::kContains,
       .kinds = kFolder,
       .dos_kinds = 0},

      // ---- names ----
      {.name = "long_and_small_letter_names_shown_as_aliases",
       .args = {"*.*"},
       .tree = &names_tree,
       .out = "C:\\LONGDI~1\r\n"
              "C:\\ABC.TXT\r\n"
              "C:\\ABC~1.TXT\r\n"
              "C:\\A_B~1.TXT\r\n"
              "C:\\A~1.TXT\r\n"
              "C:\\CAF\xC3\xA9.TXT\r\n"
              "C:\\LONGFI~1.TXT\r\n"
              "C:\\LOWER.TXT\r\n"
              "C:\\LOWERC~1.TXT\r\n"
              "C:\\MIXED.TXT\r\n"
              "C:\\TRAIL\r\n"
              "C:\\LONGDI~1\\.\r\n"
              "C:\\LONGDI~1\\..\r\n"
              "C:\\LONGDI~1\\DEEP.TXT\r\n",
       .kinds = kFolder,
       .dos_kinds = 0},
      {.name = "alias_as_pattern",
       .args = {"LONGFI~1.TXT"},
       .tree = &names_tree,
       .out = "C:\\LONGFI~1.TXT\r\n",
       .kinds = kFolder,
       .dos_kinds = kFolder},
      {.name = "alias_as_pattern_in_small_letters",
       .args = {"longfi~1.txt"},
       .tree = &names_tree,
       .out = "C:\\LONGFI~1.TXT\r\n",
       .kinds = kFolder,
       .dos_kinds = kFolder},
      {.name = "long_name_as_pattern_finds_nothing",
       .args = {"lowercase.txt"},
       .tree = &names_tree,
       .status = 1,
       .kinds = kFolder,
       .dos_kinds = kFolder},
      {.name = "alias_as_start_path",
       .args = {"c:\\longdi~1\\*.txt"},
       .tree = &names_tree,
       .out = "C:\\LONGDI~1\\DEEP.TXT\r\n",
       .kinds = kFolder,
       .dos_kinds = kFolder},
      {.name = "long_name_as_start_path_not_found",
       .args = {"\\longdirectoryname\\*.TXT"},
       .tree = &names_tree,
       .status = 2,
       .err = "dirscan: C:\\longdirectoryname\\: path not found\n",
       .kinds = kFolder,
       .dos_kinds = kFolder},
      {.name = "directory_with_blank_printed_whole",
       .args = {"*.COM"},
       .tree = &blank_tree,
       .out = "C:\\A.COM\r\nC:\\MY DIR\\B.COM\r\nC:\\MY DIR\\SUB\\C.COM\r\n",
       .kinds = kImages,
       .dos_kinds = 0},
      {.name = "start_path_with_blank",
       .args = {"C:\\MY DIR\\*.COM"},
       .tree = &blank_tree,
       .out = "C:\\MY DIR\\B.COM\r\nC:\\MY DIR\\SUB\\C.COM\r\n",
       .kinds = kImages,
       .dos_kinds = 0},
      {.name = "folder_with_blank_shown_as_alias",
       .args = {"*.COM"},
       .tree = &blank_tree,
       .out = "C:\\A.COM\r\nC:\\MYDIR~1\\B.COM\r\nC:\\MYDIR~1\\SUB\\C.COM\r\n",
       .kinds = kFolder,
       .dos_kinds = kFolder},
      {.name = "folder_with_blank_entered_by_alias",
       .args = {"C:\\MYDIR~1\\*.COM"},
       .tree = &blank_tree,
       .out = "C:\\MYDIR~1\\B.COM\r\nC:\\MYDIR~1\\SUB\\C.COM\r\n",
       .kinds = kFolder,
       .dos_kinds = kFolder},
      {.name = "names_differing_in_case_both_reachable",
       .args = {"ABC*.TXT"},
       .tree = &names_tree,
       .out = "C:\\ABC.TXT\r\nC:\\ABC~1.TXT\r\n",
       .kinds = kFolder,
       .dos_kinds = 0},
      {.name = "code_page_letter_in_pattern_and_line",
       .args = {"caf\xC3\xA9.txt"},
       .tree = &names_tree,
       .out = "C:\\CAF\xC3\xA9.TXT\r\n",
       .kinds = kFolder,
       .dos_kinds = 0},
      {.name = "code_page_letters_in_directory_lines",
       .args = {"*.TXT"},
       .tree = &code_page_tree,
       .out = "C:\\_~1.TXT\r\nC:\\CAF\xC3\xA9\\MENU.TXT\r\n",
       .kinds = kFolder,
       .dos_kinds = 0},
      {.name = "code_page_letter_in_start_path",
       .args = {"C:\\caf\xC3\xA9\\*.*"},
       .tree = &code_page_tree,
       .out = "C:\\CAF\xC3\xA9\\.\r\nC:\\CAF\xC3\xA9\\..\r\nC:\\CAF\xC3\xA9\\MENU.TXT\r\n",
       .kinds = kFolder,
       .dos_kinds = 0},
      {.name = "blank_inside_pattern_is_part_of_the_name",
       .args = {"MY FILE.TXT"},
       .tree = &blank_tree,
       .out = "C:\\MY FILE.TXT\r\n",
       .kinds = kImages,
       .dos_kinds = 0},

      // ---- path lengths ----
      {.name = "joined_path_too_long_skipped_walk_goes_on",
       .args = {"*.TXT"},
       .tree = &deep_tree,
       .out = "C:" DEEP "\\IIII\\X.TXT\r\nC:" DEEP "\\KKKKK\\Z.TXT\r\n",
       .status = 2,
       .err = kDeepTooLong,
       .dos_kinds = 0},
      {.name = "long_path_component_cut_to_eight_three",
       .args = {"\\AAAAAAAAXYZ\\*.TXT"},
       .tree = &deep_tree,
       .out = "C:" DEEP "\\IIII\\X.TXT\r\nC:" DEEP "\\KKKKK\\Z.TXT\r\n",
       .status = 2,
       .err = kDeepTooLong,
       .dos_kinds = 0},
      {.name = "longest_start_path_part",
       .args = {DEEP "\\IIII\\*.TXT"},
       .tree = &deep_tree,
       .out = "C:" DEEP "\\IIII\\X.TXT\r\n",
       .status = 2,
       .err = kDeepTooLong,
       .dos_kinds = 0},
      {.name = "longest_start_path_part_missing",
       .args = {DEEP "\\IIIX\\*.TXT"},
       .tree = &deep_tree,
       .status = 2,
       .err = "dirscan: C:" DEEP "\\IIIX\\: path not found\n",
       .dos_kinds = 0},
      {.name = "start_path_part_longer_than_its_area",
       .args = {DEEP "\\KKKKK\\*.TXT"},
       .tree = &deep_tree,
       .status = 2,
       .err = "dirscan: " DEEP "\\KKKKK\\*.TXT: invalid file specification: a path longer than 78 "
              "characters\n"},
      {.name = "relative_start_resolving_to_longest_path",
       .args = {"KKKKK\\*.TXT"},
       .tree = &deep_tree,
       .start_dir = DEEP + 1,
       .out = "C:" DEEP "\\KKKKK\\Z.TXT\r\n",
       .kinds = kFolder,
       .dos_kinds = 0},
      {.name = "relative_start_resolving_too_long",
       .args = {"IIII\\J\\*.TXT"},
       .tree = &deep_tree,
       .start_dir = DEEP + 1,
       .status = 2,
       .err = kDeepTooLong,
       .kinds = kFolder,
       .dos_kinds = 0},

      // ---- the volume label ----
      {.name = "label_listed_in_its_slot",
       .args = {"*.*"},
       .tree = &label_tree,
       .out = "C:\\SUB\r\nC:\\A.TXT\r\nC:\\WORKDISK\r\nC:\\SUB\\.\r\nC:\\SUB\\..\r\n"
              "C:\\SUB\\B.TXT\r\n",
       .kinds = kImages,
       .dos_kinds = 0},
      {.name = "label_matched_by_name",
       .args = {"W*"},
       .tree = &label_tree,
       .out = "C:\\WORKDISK\r\n",
       .kinds = kImages,
       .dos_kinds = 0},
      {.name = "label_not_matched_by_other_names",
       .args = {"*.TXT"},
       .tree = &label_tree,
       .out = "C:\\A.TXT\r\nC:\\SUB\\B.TXT\r\n",
       .kinds = kImages,
       .dos_kinds = kImage},
      {.name = "label_only_in_root",
       .args = {"\\SUB\\*.*"},
       .tree = &label_tree,
       .out = "C:\\SUB\\.\r\nC:\\SUB\\..\r\nC:\\SUB\\B.TXT\r\n",
       .kinds = kImages,
       .dos_kinds = kImage},
  };
  // Returns a reference, so the table is not copied and the pointers to the trees inside it stay
  // valid until the program ends. Static objects are destroyed in the reverse order of their
  // construction, and the table is built last, so it goes before the trees it points to. The table
  // and the trees are const: a caller that wants a changed case has to copy it first, and the copy
  // still points to the shared trees.
  return table;
}

}  // namespace e2e
