// A reply's MIME (header fields and body, in whatever transfer encoding and character set the
// sender's program chose, or claims) is decoded before it is posted. Decoding must be safe, must
// either decode or say why, and what it hands on must be whole: valid UTF-8 that every board's
// set can take, lines ended by CR LF.
#include <cstdint>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "common/JapaneseCharsets.h"
#include "platform/Cp932Table.h"
#include "posting/MimeDecoding.h"

namespace {

void CheckUtf8(const std::string& text) {
  std::string copy, reason;
  FUZZ_CHECK(charsets::DecodeUtf8(text, copy, reason));
  for (const auto set : {charsets::TBoardCharset::kShiftJis, charsets::TBoardCharset::kEucJp,
                         charsets::TBoardCharset::kUtf8}) {
    size_t references = 0;
    (void)charsets::EncodeUtf8As(platform::Cp932Table(), set, text, references);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  const charsets::TCp932Table& table = platform::Cp932Table();
  // Header fields up to the first empty line, one a line; the rest is the body.
  const size_t split = input.find("\r\n\r\n");
  const std::string head = input.substr(0, split);
  const std::string body = split == std::string::npos ? std::string() : input.substr(split + 4);
  std::vector<std::string> fields;
  for (size_t at = 0; at <= head.size();) {
    const size_t end = head.find("\r\n", at);
    fields.push_back(head.substr(at, end == std::string::npos ? std::string::npos : end - at));
    if (end == std::string::npos) break;
    at = end + 2;
  }
  const mime::TBody decoded = mime::DecodeBody(table, fields, body);
  if (!decoded.Reason.empty()) {
    FUZZ_CHECK(decoded.Text.empty());
  } else if (decoded.Declared) {
    FUZZ_CHECK(decoded.Text.empty() || decoded.Text.compare(decoded.Text.size() - 2, 2, "\r\n") == 0);
    if (decoded.Unicode) CheckUtf8(decoded.Text);
  }
  for (const std::string& field : fields) {
    std::string text, reason;
    if (mime::DecodeHeaderWords(table, field, text, reason))
      CheckUtf8(text);
    else
      FUZZ_CHECK(!reason.empty());
  }
  // The character sets on their own, over the whole input.
  for (const auto set : {charsets::TCharset::kIso2022Jp, charsets::TCharset::kEucJp, charsets::TCharset::kShiftJis,
                         charsets::TCharset::kUtf8, charsets::TCharset::kAscii}) {
    std::string text, reason;
    if (charsets::Decode(table, set, input, text, reason))
      CheckUtf8(text);
    else
      FUZZ_CHECK(!reason.empty());
  }
  return 0;
}
