# Prints what DIRSCAN.COM takes of its 64 KiB segment, from the file and the linker's symbols.
# Run as: cmake -DCOM=<.COM> -DELF=<linked ELF> -DNM=<nm> -P report_size.cmake
file(SIZE ${COM} com_size)
execute_process(COMMAND ${NM} ${ELF} OUTPUT_VARIABLE symbols COMMAND_ERROR_IS_FATAL ANY)
foreach(name dos_bss_start dos_bss_end dos_stack_floor)
  if(NOT symbols MATCHES "([0-9a-fA-F]+) [A-Za-z] ${name}\n")
    message(FATAL_ERROR "report_size: ${name} is missing from ${ELF}")
  endif()
  math(EXPR ${name} "0x${CMAKE_MATCH_1}")
endforeach()
math(EXPR zeroed "${dos_bss_end} - ${dos_bss_start}")
math(EXPR free "65534 - ${dos_stack_floor}")
message("DIRSCAN.COM: ${com_size} bytes; with ${zeroed} bytes of zeroed data and the 32767-byte "
        "stack it leaves ${free} of the segment's 65534 bytes free")
