/*
 * Keeps the chosen language in one global that SetLanguage sets and Say reads, so SetLanguage must
 * run before Say; Say picks one of its two texts and fills that text's numbered placeholders.
 */
#include "Language.h"

#include <vector>

#include "common/ShiftJis.h"

namespace {

TLanguage g_language = TLanguage::English;

bool StartsWithJa(const char* value) { return value[0] == 'j' && value[1] == 'a'; }

// "{n}" replaced; a "{" that is the second byte of a double-byte character stays as it is.
std::string Fill(const std::string& text, const std::vector<std::string>& args) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    // A lead byte takes its trail byte with it unread, so a trail byte equal to '{' never opens a
    // placeholder; a lead byte at the very end is copied alone.
    if (sjis::IsLeadByte(c) && i + 1 < text.size()) {
      out += text[i];
      out += text[++i];
      continue;
    }
    if (c == '{' && i + 2 < text.size() && text[i + 1] >= '1' && text[i + 1] <= '9' && text[i + 2] == '}') {
      // "{1}" is args[0]; a number with no matching argument stays as written, and inserted text
      // is not scanned again.
      const size_t n = static_cast<size_t>(text[i + 1] - '1');
      if (n < args.size()) {
        out += args[n];
        i += 2;
        continue;
      }
    }
    out += text[i];
  }
  return out;
}

}  // namespace

TLanguage LanguageFromLocaleVariables(const char* lcAll, const char* lcMessages, const char* lang) {
  // The first variable that is set and not empty decides, so LC_ALL="C" with LANG="ja_JP" gives
  // English.
  for (const char* value : {lcAll, lcMessages, lang})
    if (value && *value) return StartsWithJa(value) ? TLanguage::Japanese : TLanguage::English;
  return TLanguage::English;
}

void SetLanguage(TLanguage language) { g_language = language; }

std::string Say(const char* english, const char* japanese, std::initializer_list<std::string> args) {
  return Fill(g_language == TLanguage::Japanese ? japanese : english, std::vector<std::string>(args));
}
