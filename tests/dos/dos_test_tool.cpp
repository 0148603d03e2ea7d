// DOSTOOL.COM, the tests' helper for what DOSBox's shell cannot do: ERR and ERRMEM run a program
// with handle 2 into a file (ERRMEM with only so much memory), PUSHKEY and TAKEKEY put a key in
// the BIOS buffer and take it back. Linked on DIRSCAN.COM's start-up, with its own ENTRYPOINT.
#include "platform/platform.h"
#include "program/program.h"

namespace {

// The key PUSHKEY stores: scan code 2Dh, character 'x'.
constexpr u16 kKey = 0x2D78;

void write_out(const void *bytes, u16 count) {
  u16 ax = 0x4000;
  asm volatile("int $0x21" : "+a"(ax) : "b"(u16{1}), "c"(count), "d"(bytes) : "cc", "memory");
}

void say(const char *text) {
  u16 count = 0;
  while (text[count] != 0) count++;
  write_out(text, count);
}

[[noreturn]] void fail(const char *text) {
  say("DOSTOOL: ");
  say(text);
  say("\r\n");
  dos_terminate(255);
}

u16 segment() {
  u16 cs;
  asm("movw %%cs, %0" : "=r"(cs));
  return cs;
}

// The command tail, cut into words in place; the rest behind the third word is left whole.
u8 *tail;
u16 position;
u8 original[128];  // the tail as DOS gave it, before it is cut into words

char *next_word() {
  u8 length = tail[0];
  // A zero is a blank that end_word has already turned into the end of a word.
  while (position < length && (tail[1 + position] == ' ' || tail[1 + position] == 0)) position++;
  if (position >= length) return nullptr;
  char *word = reinterpret_cast<char *>(tail + 1 + position);
  while (position < length && tail[1 + position] != ' ') position++;
  return word;
}

void end_word(char *word) {
  while (*word != ' ' && *word != '\r') word++;
  *word = 0;
}

bool same(const char *a, const char *b) {
  while (*a != 0 && *a == *b) a++, b++;
  return *a == *b;
}

struct __attribute__((packed)) ExecBlock {
  u16 environment;  // 0: the child gets a copy of ours
  u16 tail_offset, tail_segment;
  u16 fcb1_offset, fcb1_segment;
  u16 fcb2_offset, fcb2_segment;
};

u8 child_tail[128];
ExecBlock block;

// Leaves the largest free block at KIB kibibytes by taking the rest of it for us: the child then
// gets that block, less the copy of the environment DOS makes for it.
void leave_free(u16 kib) {
  u16 largest = 0xFFFF, ax = 0x4800;
  bool carry;
  asm volatile("int $0x21" : "=@ccc"(carry), "+a"(ax), "+b"(largest) : : "memory");
  u16 wanted = static_cast<u16>(kib * 64);
  // The block we take ends in a new arena header of one paragraph in front of the rest.
  if (largest <= wanted + 1) fail("not that much memory free");
  u16 taken = static_cast<u16>(largest - wanted - 1);
  ax = 0x4800;
  asm volatile("int $0x21" : "=@ccc"(carry), "+a"(ax), "+b"(taken) : : "memory");
  if (carry) fail("cannot take memory");
}

u16 number(const char *word) {
  u16 value = 0;
  for (; *word >= '0' && *word <= '9'; word++) value = static_cast<u16>(value * 10 + (*word - '0'));
  return value;
}

[[noreturn]] void run_with_error_file(char *file, char *program, u16 child_kib) {
  // The rest of our tail, from the blank in front of it, becomes the child's.
  u8 length = 0;
  for (u16 i = position; i < tail[0] && length < 126; i++) child_tail[1 + length++] = tail[1 + i];
  child_tail[0] = length;
  child_tail[1 + length] = '\r';
  end_word(file);
  end_word(program);

  // A .COM owns all free memory; keep our own 64 KiB and give the rest to the child.
  u16 ax = 0x4A00;
  bool carry;
  asm volatile("pushw %%es\n\tmovw %%cs, %%dx\n\tmovw %%dx, %%es\n\tint $0x21\n\tpopw %%es"
               : "=@ccc"(carry), "+a"(ax)
               : "b"(u16{0x1000})
               : "dx", "memory");
  if (carry) fail("cannot shrink memory");
  if (child_kib != 0) leave_free(child_kib);

  u16 handle = 0x3C00;
  asm volatile("int $0x21" : "=@ccc"(carry), "+a"(handle) : "c"(u16{0}), "d"(file) : "memory");
  if (carry) fail("cannot create the error file");
  ax = 0x4600;
  asm volatile("int $0x21" : "=@ccc"(carry), "+a"(ax) : "b"(handle), "c"(u16{2}) : "memory");
  if (carry) fail("cannot redirect handle 2");
  ax = 0x3E00;
  asm volatile("int $0x21" : "+a"(ax) : "b"(handle) : "cc", "memory");

  u16 cs = segment();
  block = {0, static_cast<u16>(reinterpret_cast<__UINTPTR_TYPE__>(child_tail)), cs, 0x5C, cs, 0x6C,
           cs};
  // DOS 2 kept no register across EXEC, so the stack and segments are put back by hand.
  ax = 0x4B00;
  asm volatile(
      "pushal\n\t"
      "pushw %%ds\n\t"
      "pushw %%es\n\t"
      "movw %%sp, %%cs:saved_sp\n\t"
      "pushw %%cs\n\t"
      "popw %%es\n\t"
      "int $0x21\n\t"
      "movw %%cs, %%bx\n\t"
      "movw %%bx, %%ss\n\t"
      "movw %%cs:saved_sp, %%sp\n\t"
      "popw %%es\n\t"
      "popw %%ds\n\t"
      "setc %%cs:exec_failed\n\t"
      "popal\n\t"
      "jmp 1f\n"
      "saved_sp: .word 0\n"
      "exec_failed: .byte 0\n"
      "1:\n\t"
      :
      : "a"(ax), "b"(&block), "d"(program)
      : "cc", "memory");
  u8 failed;
  asm volatile("movb %%cs:exec_failed, %0" : "=r"(failed));
  if (failed != 0) fail("cannot run the program");
  ax = 0x4D00;
  asm volatile("int $0x21" : "+a"(ax) : : "cc", "memory");
  dos_terminate(static_cast<u8>(ax));
}

}  // namespace

void ENTRYPOINT(PSP *psp) {
  tail = psp->COMMANDTAIL;
  for (u16 i = 0; i < sizeof original; i++) original[i] = tail[i];
  char *command = next_word();
  if (command == nullptr)
    fail("ERR file program tail | ERRMEM kib file program tail | PUSHKEY | TAKEKEY");
  end_word(command);
  if (same(command, "ERR")) {
    char *file = next_word();
    char *program = next_word();
    if (file == nullptr || program == nullptr) fail("ERR needs a file and a program");
    run_with_error_file(file, program, 0);
  }
  if (same(command, "ERRMEM")) {
    char *kib = next_word();
    char *file = next_word();
    char *program = next_word();
    if (program == nullptr) fail("ERRMEM needs a size, a file and a program");
    end_word(kib);
    if (number(kib) == 0) fail("ERRMEM needs a size in KiB");
    run_with_error_file(file, program, number(kib));
  }
  if (same(command, "SHOWTAIL")) {
    // What DOS handed over behind the program's name, between brackets.
    say("[");
    write_out(original + 1, original[0]);
    say("]\r\n");
    dos_terminate(0);
  }
  if (same(command, "PUSHKEY")) {
    u16 ax = 0x0500;
    asm volatile("int $0x16" : "+a"(ax) : "c"(kKey) : "cc", "memory");
    dos_terminate(static_cast<u8>(ax) == 0 ? 0 : 1);
  }
  if (same(command, "TAKEKEY")) {
    if (!bios_key_waiting()) dos_terminate(0);
    u16 ax = 0x0000;
    asm volatile("int $0x16" : "+a"(ax) : : "cc", "memory");
    dos_terminate(ax == kKey ? 1 : 2);
  }
  fail("unknown command");
}
