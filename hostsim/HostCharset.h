// Header and text charset conversion, as a mail client does it: Shift_JIS <-> ISO-2022-JP and
// RFC 2047 encoded words. Portable (no windows.h) so it is tested natively too.
//
// Shift_JIS here is code page 932: JIS X 0208 characters map arithmetically to ISO-2022-JP
// (ESC $ B), including the NEC special characters of row 13 (circled digits and the like), as
// Japanese mail clients send them. Half-width katakana become their full-width forms (a voiced
// or semi-voiced mark joins the preceding kana), since ISO-2022-JP has no half-width kana.
// Characters beyond JIS X 0208 (IBM extensions, user-defined) become the geta mark "〓", and
// bytes that are not Shift_JIS become "?".
#pragma once

#include <string>

// Encodes a header text as RFC 2047 "B" encoded words of ISO-2022-JP. Text of printable ASCII
// (blanks included) that holds no "=?" stays as it is. Long texts are folded into several
// encoded words of at most 75 characters, separated by CR LF and a blank; each word is a
// complete ISO-2022-JP sequence that ends in ASCII.
std::string HostMimeEncodeHeader(const std::string& sjis);
// Decodes the encoded words of a header text ("B" and "Q"; ISO-2022-JP, US-ASCII and Shift_JIS)
// to Shift_JIS; blanks between adjacent encoded words are dropped, folded lines are unfolded.
// Words of other charsets, and malformed words, stay as they are. Raw ISO-2022-JP outside
// encoded words is converted too.
std::string HostMimeDecodeHeader(const std::string& text);
// Whole texts; line ends are kept and every line ends in ASCII.
std::string HostSjisToIso2022jp(const std::string& sjis);
std::string HostIso2022jpToSjis(const std::string& jis);
