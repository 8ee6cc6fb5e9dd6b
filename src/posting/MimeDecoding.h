// What a mail client makes of a reply on its way out (transfer encodings, character sets,
// flowed lines, multipart bodies, encoded words in headers), undone, so that a board receives
// the text the user wrote. Decoded text is UTF-8; text that is Shift_JIS as it stands stays in its
// own bytes, so what was posted before MIME was read is posted exactly as before.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "common/JapaneseCharsets.h"

namespace mime {

// Base64 with blanks and line breaks between the groups; false (with the reason) for any other
// character, data after the padding, or a length that ends in the middle of a byte.
bool DecodeBase64(std::string_view text, std::string& out, std::string& reason);
// Quoted-printable: "=XX", soft line breaks, blanks at line ends dropped. In an encoded word
// (`word`), "_" is a blank. An "=" that starts no escape stays as it is.
std::string DecodeQuotedPrintable(std::string_view text, bool word = false);

struct TContentType {
  std::string Type;  // "text/plain", in lower case; "" when the field is missing
  std::map<std::string, std::string> Params;  // names in lower case, values unquoted
  std::string Param(const std::string& name) const;
};
TContentType ParseContentType(std::string_view value);

// RFC 3676: lines that end in a blank run on into the next line of the same quotation depth;
// space-stuffing is taken off; with `delsp` the blank at the break goes too. Lines end in CR LF.
std::string Unflow(std::string_view text, bool delsp);

// Every line end (CR LF, LF or a CR alone) made CR LF, and a text that does not end in one ended.
std::string CrLfLines(std::string_view text);

// Encoded words ("=?charset?B?...?=" or "?Q?"), decoded through the table; the blanks between
// two words go, text outside words is Shift_JIS as it stands. False (with the reason) for a
// character set or encoding Qarn cannot decode.
bool HasEncodedWord(std::string_view value);
bool DecodeHeaderWords(const charsets::TCp932Table& table, std::string_view value, std::string& utf8,
                       std::string& reason);

// The text of a message's body.
struct TBody {
  bool Declared = false;  // the message has MIME headers (else the body is as it stands)
  bool Unicode = false;   // Text is UTF-8; else Shift_JIS bytes (the charset said so, or none)
  std::string Text;       // lines ended by CR LF
  size_t OtherParts = 0;  // parts of a multipart message that are not the body
  std::string Reason;     // not empty: the body cannot be decoded, and this says why
};
// `fields` are the message's header fields, unfolded ("Name: value"); `body` is what follows
// the empty line, its lines ended by CR LF.
TBody DecodeBody(const charsets::TCp932Table& table, const std::vector<std::string>& fields, std::string_view body);

}  // namespace mime
