// A recording stand-in for the machine, so the core's routines can be run and watched without
// DOS or the host layer: output is captured, and terminate jumps back into the test.
#pragma once
#include <csetjmp>
#include <functional>
#include <string>

#include "platform/platform.h"

namespace fake {

struct Machine {
  std::string output;    // every byte of display output
  std::string errors;    // every byte written to standard error
  int exit_code = -1;    // set by terminate
  u8 current_drive = 2;  // C:
  // Answers for the services a test cares about; the defaults behave like an empty C: drive.
  std::function<u16(const u8 *)> change_directory = [](const u8 *) { return u16{DOS_OK}; };
  std::function<u16(u8 *)> current_directory = [](u8 *area) {
    area[0] = 0;
    return u16{DOS_OK};
  };
  std::function<bool(u8)> drive_exists = [](u8 drive) { return drive == 2; };
  std::function<u16(const u8 *, u8)> find_first = [](const u8 *, u8) {
    return u16{DOS_NO_MORE_FILES};
  };
  std::function<u16()> find_next = [] { return u16{DOS_NO_MORE_FILES}; };
  std::function<bool()> key_waiting = [] { return false; };
  DTA *dta = nullptr;
};

extern Machine machine;
extern std::jmp_buf terminated;

// Runs BODY until it ends the process; returns the exit code.
int run_until_terminate(const std::function<void()> &body);

}  // namespace fake
