// The two memory routines the compiler calls on its own for structure copies and clearing;
// there is no library to bring them. String instructions, since the direction flag is clear.
#include "platform/platform.h"

extern "C" {

void *memcpy(void *destination, const void *source, __SIZE_TYPE__ count) {
  void *to = destination;
  asm volatile("rep movsb" : "+D"(to), "+S"(source), "+c"(count) : : "memory");
  return destination;
}

void *memset(void *destination, int value, __SIZE_TYPE__ count) {
  void *to = destination;
  asm volatile("rep stosb" : "+D"(to), "+c"(count) : "a"(value) : "memory");
  return destination;
}
}
