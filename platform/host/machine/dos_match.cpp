// Wildcards as DOS reads them: a '*' fills the rest of its field with '?', characters after it
// are ignored, and '?' also matches the blanks that pad a short name.
#include "platform/host/machine/dos_match.h"

#include <cstring>

#include "platform/host/names/text.h"
#include "platform/platform.h"

namespace host {

namespace {

void fill_field(std::string_view part, uint8_t *field, size_t width) {
  memset(field, ' ', width);
  for (size_t i = 0, pos = 0; i < part.size() && pos < width; i++) {
    char c = part[i];
    if (c == '*') {
      memset(field + pos, '?', width - pos);
      return;
    }
    field[pos++] = uint8_t(ascii_upper(c));
  }
}

}  // namespace

uint16_t compile_pattern(std::string_view component, Pattern &out) {
  if (component.empty() || component[0] == ' ') return DOS_FILE_NOT_FOUND;
  size_t dot = component.find('.');
  if (dot != std::string_view::npos && component.find('.', dot + 1) != std::string_view::npos)
    return DOS_FILE_NOT_FOUND;
  fill_field(component.substr(0, dot), out.fields, 8);
  fill_field(dot == std::string_view::npos ? std::string_view() : component.substr(dot + 1),
             out.fields + 8, 3);
  out.everything = true;
  for (uint8_t b : out.fields)
    if (b != '?') out.everything = false;
  return DOS_OK;
}

bool pattern_matches(const Pattern &pattern, const char *name) {
  if (pattern.everything) return true;
  size_t length = strlen(name);
  const char *dot = static_cast<const char *>(memrchr(name, '.', length));
  size_t base_length = dot != nullptr ? size_t(dot - name) : length;
  const char *ext = dot != nullptr ? dot + 1 : name + length;
  size_t ext_length = size_t(name + length - ext);
  for (size_t i = 0; i < 8; i++) {
    uint8_t p = pattern.fields[i];
    uint8_t c = i < base_length ? uint8_t(name[i]) : ' ';
    if (p != '?' && p != c) return false;
  }
  for (size_t i = 0; i < 3; i++) {
    uint8_t p = pattern.fields[8 + i];
    uint8_t c = i < ext_length ? uint8_t(ext[i]) : ' ';
    if (p != '?' && p != c) return false;
  }
  return true;
}

}  // namespace host
