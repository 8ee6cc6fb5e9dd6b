// What a message needs to carry text that is not Shift_JIS: Base64 (also the Basic
// authorization lines of the HTTP client) and RFC 2047 encoded words in UTF-8 for header texts.
#pragma once

#include <string>
#include <string_view>

// Standard alphabet, "=" padding, one line.
std::string Base64Encode(const std::string& data);

// A message body in Base64: lines of 76 characters (the last one shorter), each ended by CR LF;
// "" for no data.
std::string Base64BodyLines(std::string_view data);

// True when `text` cannot stand in a header as it is and needs encoded words: it has a byte
// outside printable ASCII, or "=?" (which a reader would take for the start of a word). In a
// display name (`phrase`) any character but letters, digits, blanks and the other atom
// characters needs them too, since "<", ",", quotes and the like would change the address.
bool NeedsEncodedWords(std::string_view text, bool phrase);

// `utf8` (valid UTF-8) as "=?UTF-8?B?...?=" words, each a whole number of characters and at
// most 75 characters long, the later ones on folded lines ("\r\n " before each). `used` is how
// much of the first line the header name and what precedes the words take, so that the first
// line stays within 76 characters where it can.
std::string EncodeUtf8Words(std::string_view utf8, size_t used);
