// Header and text charset conversion, as a mail client does it: Shift_JIS <-> ISO-2022-JP and
// RFC 2047 encoded words. Portable (no windows.h) so it is tested natively too.
#pragma once

#include <string>

std::string HostMimeEncodeHeader(const std::string& sjis);  // ASCII-only text stays as it is
std::string HostMimeDecodeHeader(const std::string& text);  // encoded words -> Shift_JIS
std::string HostSjisToIso2022jp(const std::string& sjis);
std::string HostIso2022jpToSjis(const std::string& jis);
