// The text of --help and --version.
#include "platform/host/help.h"

namespace host {

const char *help_text() {
  return "Usage: dirscan FILESPEC\n"
         "Lists every entry of a DOS drive's tree whose name matches FILESPEC.\n";
}

const char *version_text() { return "dirscan " DIRSCAN_VERSION "\n"; }

}  // namespace host
