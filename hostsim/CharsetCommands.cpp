// Header and charset conversion as the plug-in reaches it: through the BKA_MIMEHeader and
// BKA_ISO_2022_JP exports of this executable, found by name as the plug-in finds them, with the
// result released through BKA_Free. Texts go in and come out as hexadecimal bytes, so tests
// can hand over any Shift_JIS or ISO-2022-JP bytes and compare them exactly.
//   mime-encode <hex>          BKA_MIMEHeader(text, "ISO-2022-JP", 0, 1)
//   mime-decode <hex>          BKA_MIMEHeader(text, NULL, 0, 0)
//   jis <encode|decode> <hex>  BKA_ISO_2022_JP(text, 1 or 0)
// Each answers "hex <bytes>".
#include <windows.h>

#include <cstdlib>
#include <string>

#include "Commands.h"

namespace {

using MimeHeaderFn = LPSTR(WINAPI*)(LPCSTR, LPSTR, int, BOOL);
using Iso2022jpFn = LPSTR(WINAPI*)(LPCSTR, BOOL);
using FreeFn = void(WINAPI*)(LPVOID);

FARPROC HostExport(const char* name) {
  FARPROC p = GetProcAddress(GetModuleHandleA(nullptr), name);
  if (!p) throw CommandError(std::string("not exported: ") + name);
  return p;
}

std::string FromHex(const std::string& hex) {
  if (hex.size() % 2) throw CommandError("odd number of hex digits");
  std::string bytes;
  for (size_t i = 0; i < hex.size(); i += 2) {
    const std::string pair = hex.substr(i, 2);
    char* end = nullptr;
    const long v = std::strtol(pair.c_str(), &end, 16);
    if (end != pair.c_str() + 2) throw CommandError("not hex: " + pair);
    bytes += static_cast<char>(v);
  }
  if (bytes.find('\0') != std::string::npos) throw CommandError("NUL in text");
  return bytes;
}

std::string ToHex(const std::string& bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (unsigned char c : bytes) {
    hex += kDigits[c >> 4];
    hex += kDigits[c & 15];
  }
  return hex;
}

// Copies the host-allocated result and releases it, as the plug-in does.
std::string Taken(LPSTR result) {
  if (!result) throw CommandError("no result");
  std::string text = result;
  reinterpret_cast<FreeFn>(HostExport("BKA_Free"))(result);
  return text;
}

// An empty text is an argument of its own ("") or none at all.
std::string HexArg(const CommandArgs& args, size_t i) { return i < args.size() ? FromHex(args[i]) : std::string(); }

CommandOutput MimeEncode(const CommandArgs& args) {
  auto fn = reinterpret_cast<MimeHeaderFn>(HostExport("BKA_MIMEHeader"));
  char charset[] = "ISO-2022-JP";
  return {"hex " + ToHex(Taken(fn(HexArg(args, 0).c_str(), charset, 0, TRUE)))};
}

CommandOutput MimeDecode(const CommandArgs& args) {
  auto fn = reinterpret_cast<MimeHeaderFn>(HostExport("BKA_MIMEHeader"));
  return {"hex " + ToHex(Taken(fn(HexArg(args, 0).c_str(), nullptr, 0, FALSE)))};
}

CommandOutput Jis(const CommandArgs& args) {
  const std::string& direction = Arg(args, 0, "encode or decode");
  if (direction != "encode" && direction != "decode") throw CommandError("encode or decode");
  auto fn = reinterpret_cast<Iso2022jpFn>(HostExport("BKA_ISO_2022_JP"));
  return {"hex " + ToHex(Taken(fn(HexArg(args, 1).c_str(), direction == "encode")))};
}

const CommandRegistrar kMimeEncode("mime-encode", "<hex>", MimeEncode);
const CommandRegistrar kMimeDecode("mime-decode", "<hex>", MimeDecode);
const CommandRegistrar kJis("jis", "encode|decode <hex>", Jis);

}  // namespace
