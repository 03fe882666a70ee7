/*
 * Cuts the input to its first shown_text_bytes bytes, escapes them one by one and closes the
 * quote, adding the full length after a cut.
 */
#include "apps/common/shown_text.hpp"

#include <cstdio>

namespace cell {

std::string shown_text(std::string_view text) {
  std::string s = "\"";
  const std::string_view head = text.substr(0, shown_text_bytes);
  for (char ch : head) {
    // Unsigned keeps bytes from 0x80 up positive, so %02X yields two digits.
    const auto b = static_cast<unsigned char>(ch);
    if (b == '\\') {
      s += "\\\\";
    } else if (b == '"') {
      s += "\\\"";
    } else if (b >= 0x20 && b < 0x7f) {
      s += ch;
    } else if (b == '\r') {
      s += "\\r";
    } else if (b == '\t') {
      s += "\\t";
    } else if (b == 0) {
      s += "\\0";
    } else {
      char hex[5];
      std::snprintf(hex, sizeof hex, "\\x%02X", b);
      s += hex;
    }
  }
  if (text.size() > head.size()) return s + "...\" (" + std::to_string(text.size()) + " bytes)";
  return s + "\"";
}

}  // namespace cell
