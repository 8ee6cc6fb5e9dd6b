/*
 * Builds the code page 932 table on the first call from the system's per-character conversions,
 * and returns that one instance to every later caller.
 */
#include "platform/Cp932Table.h"

#include "platform/Platform.h"

namespace platform {

const charsets::TCp932Table& Cp932Table() {
  static const charsets::TCp932Table table =
      charsets::BuildCp932Table([](uint16_t code) { return static_cast<char32_t>(SystemCp932ToUnicode(code)); },
                                [](char32_t cp) { return SystemUnicodeToCp932(cp); });
  return table;
}

}  // namespace platform
