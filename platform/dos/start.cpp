// Start-up of DIRSCAN.COM. DOS enters at offset 100h with SP near the top of the segment and
// every segment register on the program segment prefix; what the compiler's code needs beyond
// that (a clean ESP, the direction flag, zeroed data) is set up here before the program runs.
#include "platform/platform.h"
#include "program/program.h"

// Placed by the linker script.
extern "C" {
extern PSP dos_program_segment_prefix;  // offset 0 of the segment, never a literal null
extern u8 dos_bss_start[];
extern u8 dos_bss_end[];
extern u8 dos_stack_floor[];  // the stack may grow down to here: 7FFFh bytes above the data
[[noreturn]] void dos_start_program();
}

// The 16-bit code the compiler makes addresses the stack through all of ESP, so its upper
// half, which DOS never sets, is cleared before the first push of a return address.
asm(R"(
  .section .text.start,"ax",@progbits
  .globl dos_com_entry
dos_com_entry:
  cld
  movzwl %sp, %esp
  calll dos_start_program
  .text
)");

namespace {

const u8 kNoMemory[] = "dirscan: not enough memory\r\n";

}  // namespace

void dos_start_program() {
  // The recursion of the search needs its 7FFFh bytes of stack inside memory DOS gave us. With
  // less than 64 KiB free, DOS puts SP lower, or (DOSBox) leaves it at FFFEh past the end of
  // the block; either way the program refuses before it touches anything.
  uptr stack;
  u16 segment;
  asm volatile("movl %%esp, %0\n\tmovw %%cs, %1" : "=r"(stack), "=r"(segment));
  u32 owned =
      static_cast<u32>(static_cast<u16>(dos_program_segment_prefix.ENDOFALLOCATION - segment)) * 16;
  if (stack < reinterpret_cast<uptr>(dos_stack_floor) || stack >= owned) {
    dos_write_error(kNoMemory, sizeof kNoMemory - 1);
    dos_terminate(EXIT_TROUBLE);
  }
  // A .COM loads over whatever memory held; the program counts on zeroed data.
  for (u8 *byte = dos_bss_start; byte != dos_bss_end; ++byte) *byte = 0;
  ENTRYPOINT(&dos_program_segment_prefix);
}
