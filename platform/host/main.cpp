#include <cstdio>
#include <cstring>

#include "platform/host/help.h"
int main(int argc, char **argv) {
  if (argc == 2 && !strcmp(argv[1], "--help")) {
    fputs(host::help_text(), stdout);
    return 0;
  }
  if (argc == 2 && !strcmp(argv[1], "--version")) {
    fputs(host::version_text(), stdout);
    return 0;
  }
  return 1;
}
