// The services of platform/platform.h as real-mode interrupt calls: DOS (21h) and the PC BIOS
// keyboard (16h). A .COM keeps CS = DS = ES = SS, so every pointer is an offset in DS already.
#include "platform/platform.h"

namespace {

// Results travel in AX with the carry flag set on failure; on success DOS leaves whatever it
// likes in AX (0100h from get-current-directory, for one), so only the flag decides.
inline u16 dos_result(bool carry, u16 ax) { return carry ? ax : u16{DOS_OK}; }

}  // namespace

extern "C" {

void dos_select_disk(u8 drive) {
  u16 ax = 0x0E00;
  // AL comes back as the number of drives; a number that names no drive changes nothing.
  asm volatile("int $0x21" : "+a"(ax) : "d"(u16{drive}) : "cc", "memory");
}

u8 dos_get_current_disk() {
  u16 ax = 0x1900;
  asm volatile("int $0x21" : "+a"(ax) : : "cc", "memory");
  return static_cast<u8>(ax);
}

u16 dos_get_current_directory(u8 drive, u8 *area) {
  u16 ax = 0x4700;
  bool carry;
  asm volatile("int $0x21" : "=@ccc"(carry), "+a"(ax) : "d"(u16{drive}), "S"(area) : "memory");
  return dos_result(carry, ax);
}

u16 dos_change_directory(const u8 *path) {
  u16 ax = 0x3B00;
  bool carry;
  asm volatile("int $0x21" : "=@ccc"(carry), "+a"(ax) : "d"(path) : "memory");
  return dos_result(carry, ax);
}

void dos_set_dta(DTA *dta) {
  u16 ax = 0x1A00;
  asm volatile("int $0x21" : "+a"(ax) : "d"(dta) : "cc", "memory");
}

u16 dos_find_first(const u8 *pattern, u8 mask) {
  u16 ax = 0x4E00;
  bool carry;
  asm volatile("int $0x21" : "=@ccc"(carry), "+a"(ax) : "c"(u16{mask}), "d"(pattern) : "memory");
  return dos_result(carry, ax);
}

u16 dos_find_next() {
  u16 ax = 0x4F00;
  bool carry;
  asm volatile("int $0x21" : "=@ccc"(carry), "+a"(ax) : : "memory");
  return dos_result(carry, ax);
}

void dos_display_output(u8 character) {
  u16 ax = 0x0200;
  // DOS hands the character back in AL; it also looks for a break key here.
  asm volatile("int $0x21" : "+a"(ax) : "d"(u16{character}) : "cc", "memory");
}

void dos_display_text(const u8 *text, u16 count) {
  // DOS has no run of its own that checks for break on every byte, as 02h does.
  for (u16 i = 0; i < count; i++) dos_display_output(text[i]);
}

void dos_display_asciiz(const u8 *text) {
  for (; *text != 0; text++) dos_display_output(*text);
}

void dos_write_error(const u8 *text, u16 count) {
  u16 ax = 0x4000;
  // Handle 2 stays on the console when standard output is redirected, which is the point.
  asm volatile("int $0x21" : "+a"(ax) : "b"(u16{2}), "c"(count), "d"(text) : "cc", "memory");
}

void dos_terminate(u8 return_code) {
  asm volatile("int $0x21" : : "a"(static_cast<u16>(0x4C00 | return_code)) : "memory");
  __builtin_unreachable();
}

// A DOS drive is there or not: nothing to set.
const char *platform_drive_advice(u8) { return nullptr; }

bool bios_key_waiting() {
  u16 ax = 0x0100;
  bool waiting;
  // Zero flag clear means a key waits; it stays in the buffer (AX only shows it).
  asm volatile("int $0x16" : "=@ccnz"(waiting), "+a"(ax) : : "memory");
  return waiting;
}
}
