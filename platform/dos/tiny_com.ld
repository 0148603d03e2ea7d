/* DIRSCAN.COM in the tiny model: one 64 KiB segment holds the program segment prefix
   (00h-FFh), code and data from 100h, the zeroed data behind them, and the stack, which DOS
   starts at the top of the segment and which must have 7FFFh bytes of room. */
OUTPUT_FORMAT(elf32-i386)
OUTPUT_ARCH(i386)
ENTRY(dos_com_entry)

dos_program_segment_prefix = 0;
dos_stack_room = 0x7FFF;
/* DOS leaves a zero word at FFFEh, the return address into the prefix. */
dos_stack_top = 0xFFFE;

SECTIONS {
  . = 0x100;
  .text : { *(.text.start) *(.text .text.*) }
  .rodata : {
    *(.rodata .rodata.*)
    /* Nothing runs static constructors: there must be none. */
    dos_constructors_start = .;
    *(.init_array .init_array.* .ctors .ctors.*)
    dos_constructors_end = .;
  }
  .data : { *(.data .data.*) }
  dos_image_end = .;
  .bss (NOLOAD) : {
    dos_bss_start = .;
    *(.bss .bss.*) *(COMMON)
    dos_bss_end = .;
  }
  dos_stack_floor = dos_bss_end + dos_stack_room;
  /* The linker's tables for shared code; a static tiny program must need none of them. */
  .unexpected : {
    dos_unexpected_start = .;
    *(.got .got.* .plt .plt.* .iplt .igot .igot.* .rel.* .rela.*)
    dos_unexpected_end = .;
  }
  /* Debugging information (a build with -g) stays in the ELF file for reading the program with
     a debugger; it takes no room in the segment, and objcopy leaves it out of the .COM. */
  .debug_info 0 : { *(.debug_info .gnu.linkonce.wi.*) }
  .debug_abbrev 0 : { *(.debug_abbrev) }
  .debug_line 0 : { *(.debug_line .debug_line.* .debug_line_end) }
  .debug_line_str 0 : { *(.debug_line_str) }
  .debug_str 0 : { *(.debug_str) }
  .debug_str_offsets 0 : { *(.debug_str_offsets) }
  .debug_aranges 0 : { *(.debug_aranges) }
  .debug_ranges 0 : { *(.debug_ranges) }
  .debug_rnglists 0 : { *(.debug_rnglists) }
  .debug_loc 0 : { *(.debug_loc) }
  .debug_loclists 0 : { *(.debug_loclists) }
  .debug_addr 0 : { *(.debug_addr) }
  .debug_frame 0 : { *(.debug_frame) }
  .debug_macro 0 : { *(.debug_macro) }
  /DISCARD/ : { *(.eh_frame*) *(.comment) *(.note*) *(.fini_array*) *(.dtors*) }
}

ASSERT(dos_constructors_end == dos_constructors_start,
       "DIRSCAN.COM: static constructors would never run")
ASSERT(dos_unexpected_end == dos_unexpected_start,
       "DIRSCAN.COM: the code asks for relocations or tables that a .COM cannot have")
ASSERT(dos_stack_floor <= dos_stack_top,
       "DIRSCAN.COM: code, data and a stack of 7FFFh bytes do not fit one 64 KiB segment")
