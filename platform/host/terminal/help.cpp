// The text of --help and --version. Plain ASCII under 80 columns, so that it reads the same on
// every terminal; man/dirscan.1.in says the same things at more length and must be kept in step.
#include "platform/host/terminal/help.h"

namespace host {

// The result points at one string constant that lasts as long as the process, so a caller neither
// frees it nor changes it. As a raw literal it ends only at the closing parenthesis followed by
// help and a quote: backslashes, quotes and line breaks reach the user as typed, so '\\' prints
// both backslashes, and indenting these lines to suit the code would indent the output. Some
// statements follow code elsewhere and must change with it: start_keyboard gives up when output is
// a pipe or standard input no terminal, and status 141 is the shell's 128 plus 13 for SIGPIPE,
// raised by end_by_closed_pipe.
const char *help_text() {
  return R"help(Usage: dirscan [OPTION]... [--] FILESPEC
       dirscan --images [--] FILESPEC IMAGE|ARCHIVE|FOLDER...
       dirscan --help | --version

Searches the directory tree of a DOS drive for the entries whose names match
FILESPEC and writes the full path of each, one per line, with DOS line ends
(CR LF), for example  C:\TOOLS\EDIT.COM
The search starts in the directory FILESPEC names, or else at the root, and
goes down through every directory below it. Nothing on disk is changed.

File specification
  FILESPEC is [drive:][path\]name, a single parameter:
    drive:  a letter and a colon (C:, a:); without it, the current drive
    path\   the directory to start in, ending in a backslash (\TOOLS\);
            without it, the root. A path without a leading backslash starts
            from the drive's current directory. Separate with backslashes,
            as in DOS: C:/TOOLS/*.COM is refused.
    name    a DOS 8.3 name (up to 8 characters, a dot, up to 3) that may
            hold the DOS wildcards: ? matches any one character, * the rest
            of the name or of the extension, so characters after a * count
            for nothing (*A.COM is *.COM). *.* matches every entry, the . and
            .. of each directory too.
  Case does not matter. Quote FILESPEC in single quotes, or the shell expands
  * and ? itself and eats the backslashes:  dirscan 'C:\TOOLS\*.COM'
  Only the first parameter is used. With none, dirscan writes its usage line
  "Syntax: DIRSCAN filename" and exits with status 2.

Options
  Arguments that begin with - are options, up to -- or up to the first
  argument that does not begin with -. From there on every argument goes to
  the search as it is:  dirscan -- -X.TXT  searches for -X.TXT.
  -h, --help           print this help and exit
  -V, --version        print the version and exit
      --images         search FILESPEC once in each image given: image files,
                       archives and compressed files holding images, and
                       folders (searched for them by content); in byte order of
                       the host paths, the images of an archive in archive
                       order, several at once. Each line is HOST::C:\PATH or
                       HOST::MEMBER::C:\PATH (in HOST and MEMBER, '\' and ':'
                       come as '\\' and '\:')
      --drive L=VALUE  drive L: is VALUE, a folder, an image or image@N, as
                       DIRSCAN_DRIVE_L=VALUE and before it (may be repeated)
      --lfn            long names, as Windows 95 and later show them (below)
  -0, --null           end each path with a NUL byte instead of CR LF, for
                       xargs -0; every byte of a name goes out as it is
      --lf             end each path with LF instead of CR LF (not with --null)
      --host-paths     write each match as its host path: a folder drive's as
                       the host knows it, an image drive's as IMAGE::/PATH
                       (IMAGE@@OFFSET for a partition), the form mtools takes;
                       a volume label or a device name (NUL) is no file and
                       gets no line (it still counts as found); lines end in
                       LF unless --null is given
      --json           write each match as one JSON object a line: path, drive,
                       name (8.3), long_name, attributes, size, date, time, and
                       host_path or image, member, image_offset and image_path;
                       bytes that are not UTF-8 come as \udc80 to \udcff.
                       Refused with --host-paths: the objects hold the path
  Any other option is refused with exit status 2.

Long names (--lfn)
  Images show the long names Windows wrote (a damaged long name leaves the
  8.3 name), host folders their own names; every path is made of them:
  C:\Program Files\Readme.txt. FILESPEC may use long names or 8.3 aliases,
  case ignored; double quotes around it or around whole parts between
  backslashes group as on Windows and are dropped:  'C:\"Program Files"\*'
  An entry matches when its long or its 8.3 name does: * matches any run of
  characters, dots too, ? one character, and a name ending in .* or . also
  matches names without a dot (README.* and README. find README, *. every
  name without a dot). Paths may be 259 characters long, in UTF-8. Control
  characters show as DOS glyphs unless lines end in NUL.

Drives
  DIRSCAN_DRIVE_<letter>=<path> makes a drive of a host folder or of a FAT
  disk image (FAT12, FAT16 or FAT32; a file or a block device):
    DIRSCAN_DRIVE_D=/srv/dos      a folder
    DIRSCAN_DRIVE_A=floppy.img    an image holding one bare file system
    DIRSCAN_DRIVE_E=disk.img@2    partition 2 of an MBR-partitioned image
    DIRSCAN_DRIVE_F=disc.iso      a CD-ROM image (ISO 9660, told by content)
    DIRSCAN_DRIVE_G=disks.zip::DISK2.IMG   an image in an archive (zip, 7z,
                                  tar, ...) or compressed (gzip, xz, ...),
                                  or both (a zip of DISK2.IMG.GZ)
  In a partitioned image @N picks partition N: 1-4 are the primary ones,
  5 and up the logical ones; without @N the first FAT partition is used.
  Without DIRSCAN_DRIVE_C, drive C: is the current folder. A letter with no
  variable and no --drive is an invalid drive. Images are opened read-only.
  A small letter (DIRSCAN_DRIVE_d) works too, unless the capital one is set;
  a variable that names no drive is said to be ignored on standard error.
  Without --lfn, names in host folders appear as DOS 8.3 names in capitals;
  a name that does not fit (too long, a blank, a character DOS forbids)
  appears as an alias BASE~N.EXT, which works in paths too. Images show
  their 8.3 names as stored, and their volume label as an entry of the
  root; long names are ignored, as DOS ignores them, unless --lfn is given.

Directories not entered
  Hidden and system directories are listed when their names match but are
  not searched. In host folders a name beginning with a dot is hidden, and a
  symbolic link to a directory is a system entry: links are never followed.
  A damaged disk image can list one subdirectory name more than once: the
  first is searched, each later one is listed and named on standard error as
  "repeated directory name, not searched", a directory that could not be read.

Stopping
  On a terminal, pressing a key stops the listing before the next line is
  written (exit status 3); the key stays for the shell to read. No key stops
  it when the output goes into a pipe or standard input is not a terminal;
  Ctrl-C always does.

Exit status
  0  the search ran to its end and wrote at least one line
  1  the search ran to its end and found nothing
  2  unknown option, usage line shown, bad file specification, invalid
     drive, start directory not found, or a part of the tree could not be
     searched
     (each named on standard error; the search goes on past such a part)
  3  a key stopped the search

  A reader that goes away (dirscan '*.*' | head -1) ends the run at once and
  quietly, by SIGPIPE, as it ends find; the shell shows status 141. When
  SIGPIPE is ignored, dirscan says so instead and exits with status 2.

Examples
  dirscan '*.COM'
      every .COM file on drive C:, the current folder
  dirscan 'C:\DOS\*.*'
      every entry in C:\DOS and below it
  DIRSCAN_DRIVE_A=floppy.img dirscan 'A:\*.TXT'
      every .TXT file on the floppy image floppy.img
)help";
}

// The pieces are joined while compiling, so nothing is allocated and nothing can fail at run time.
// DIRSCAN_VERSION must therefore expand to a quoted string: "1.2" would give "dirscan 1.2" and a
// line feed, while a bare 1.2 would not compile. The blanks around the macro matter too, since a
// name written directly against a closing quote is read as a literal suffix and not expanded. The
// line feed is part of the text, so a caller adds none, and as with help_text the pointer stays
// good until the process ends.
const char *version_text() { return "dirscan " DIRSCAN_VERSION "\n"; }

}  // namespace host
