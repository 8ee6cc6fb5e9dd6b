/*
 * Judges whether a board accepted a post from its HTTP answer, and builds what is kept and shown
 * when it did not. AnswerTextsFromItems picks the texts to look for out of a post definition.
 * JudgeBoardAnswer decodes the body to UTF-8 through DecodeBoardAnswer only when there are texts
 * to look for, then applies the status and text rules in a fixed order. For a post not taken,
 * KeepBoardAnswer stores the body beside the unsent post, and PostOutcomeText names the reason and
 * both files.
 */
#include "posting/PostOutcome.h"

#include <string_view>

#include "posting/MimeDecoding.h"
#include "posting/Posting.h"
#include "platform/Platform.h"

namespace {

// A text shorter than the prefix fails the compare, so "ok" alone is not "ok=". `rest` is set only
// on a match.
bool StartsWith(const std::string& text, const char* prefix, std::string& rest) {
  const std::string p(prefix);
  if (text.compare(0, p.size(), p) != 0) return false;
  rest = text.substr(p.size());
  return true;
}

// Shift_JIS, and any value no case names, gives Shift_JIS.
charsets::TCharset AsCharset(charsets::TBoardCharset set) {
  switch (set) {
    case charsets::TBoardCharset::kEucJp:
      return charsets::TCharset::kEucJp;
    case charsets::TBoardCharset::kUtf8:
      return charsets::TCharset::kUtf8;
    case charsets::TBoardCharset::kShiftJis:
      break;
  }
  return charsets::TCharset::kShiftJis;
}

// Each sequence NextUtf8 cannot read becomes U+FFFD, so one bad byte does not stop the decoding.
std::string Utf8Lenient(std::string_view bytes) {
  std::string out;
  for (size_t at = 0; at < bytes.size();) {
    const char32_t cp = charsets::NextUtf8(bytes, at);
    charsets::AppendUtf8(out, cp == charsets::kNoCharacter ? U'\uFFFD' : cp);
  }
  return out;
}

// The first text of `texts` found in `page` (UTF-8), or nullptr.
const std::string* Found(const charsets::TCp932Table& table, const std::vector<std::string>& texts,
                         const std::string& page) {
  for (const std::string& text : texts) {
    size_t broken = 0;
    // Texts are Shift_JIS and the page is UTF-8, so each text is converted before the search. The
    // returned pointer lives as long as `texts` does.
    if (page.find(charsets::Cp932ToUtf8Lenient(table, text, broken)) != std::string::npos) return &text;
  }
  return nullptr;
}

// For example, 302 gives " (応答 302)".
std::string StatusNote(int status) { return " (応答 " + std::to_string(status) + ")"; }

std::string FileName(const std::string& path) {
  const auto slash = path.find_last_of("\\/");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

TAnswerTexts AnswerTextsFromItems(const std::vector<std::string>& items) {
  TAnswerTexts texts;
  // The first three items hold the rest of the definition, so the search starts at item 3.
  for (size_t i = 3; i < items.size(); ++i) {
    std::string text;
    if (StartsWith(items[i], "ok=", text)) {
      if (!text.empty()) texts.Success.push_back(text);
    } else if (StartsWith(items[i], "ng=", text)) {
      if (!text.empty()) texts.Failure.push_back(text);
    } else if (StartsWith(items[i], "confirm=", text)) {
      if (!text.empty()) texts.Confirmation.push_back(text);
    }
  }
  return texts;
}

std::string DecodeBoardAnswer(const charsets::TCp932Table& table, const TBoardAnswer& answer,
                              charsets::TBoardCharset folderSet) {
  charsets::TCharset set = charsets::CharsetByName(mime::ParseContentType(answer.ContentType).Param("charset"));
  // A charset that is missing or unrecognised, or US-ASCII, falls back to the folder's set.
  if (set == charsets::TCharset::kUnknown || set == charsets::TCharset::kAscii) set = AsCharset(folderSet);
  std::string utf8, reason;
  // Shift_JIS and UTF-8 decode leniently here and cannot fail, so only the other sets reach
  // Decode.
  if (set == charsets::TCharset::kShiftJis) {
    size_t broken = 0;
    return charsets::Cp932ToUtf8Lenient(table, answer.Body, broken);
  }
  if (set == charsets::TCharset::kUtf8) return Utf8Lenient(answer.Body);
  if (charsets::Decode(table, set, answer.Body, utf8, reason)) return utf8;
  // Line by line: a line feed is never part of a character in these sets.
  utf8.clear();
  const std::string_view body(answer.Body);
  // Each piece ends just after its line feed, so "a\nb" is decoded as "a\n" and then "b". A piece
  // that fails becomes U+FFFD and a line feed.
  for (size_t at = 0; at < body.size();) {
    size_t end = body.find('\n', at);
    end = end == std::string_view::npos ? body.size() : end + 1;
    std::string line;
    if (charsets::Decode(table, set, body.substr(at, end - at), line, reason))
      utf8 += line;
    else
      utf8 += "\xEF\xBF\xBD\n";  // U+FFFD
    at = end;
  }
  return utf8;
}

TPostJudgement JudgeBoardAnswer(const charsets::TCp932Table& table, const TAnswerTexts& texts,
                                const TBoardAnswer& answer, charsets::TBoardCharset folderSet, bool again) {
  TPostJudgement j;
  const auto verdict = [&j](TPostOutcome outcome, const std::string& reason) {
    j.Outcome = outcome;
    j.Reason = reason;
    return j;
  };
  // This is decided before any decoding, so a failure text is never looked for in such an answer.
  if (answer.Status >= 400) return verdict(TPostOutcome::Failed, "サーバーの応答 " + std::to_string(answer.Status));
  const bool lookedFor = !texts.Success.empty() || !texts.Failure.empty() || !texts.Confirmation.empty();
  // With no texts, the page stays empty and every Found below returns nullptr.
  const std::string page = lookedFor ? DecodeBoardAnswer(table, answer, folderSet) : std::string();
  // The confirmation is checked first, so a page that also holds a failure text counts as a
  // confirmation.
  if (const std::string* text = Found(table, texts.Confirmation, page)) {
    if (!again) return verdict(TPostOutcome::PostAgain, "");
    return verdict(TPostOutcome::NotConfirmed,
                   "送り直しても掲示板はまた確認「" + *text + "」を求めました" + StatusNote(answer.Status));
  }
  if (const std::string* text = Found(table, texts.Failure, page))
    return verdict(TPostOutcome::Failed, "掲示板の応答に失敗の印「" + *text + "」があります" + StatusNote(answer.Status));
  // Once success texts are given, the status no longer decides. A 2xx without one of these texts
  // is not confirmed.
  if (!texts.Success.empty()) {
    if (Found(table, texts.Success, page)) return verdict(TPostOutcome::Posted, "");
    return verdict(TPostOutcome::NotConfirmed,
                   "掲示板の応答に成功の印「" + texts.Success.front() + "」がありません" + StatusNote(answer.Status));
  }
  // Status 0 (a header-less page) falls through to the last verdict.
  if (answer.Status >= 200 && answer.Status < 300) return verdict(TPostOutcome::Posted, "");
  if (answer.Status >= 300 && answer.Status < 400)
    return verdict(TPostOutcome::NotConfirmed, "掲示板の応答は転送 (" + std::to_string(answer.Status) +
                                                   ") で、転送先へは移りませんでした。投稿されたか掲示板で確かめてください");
  return verdict(TPostOutcome::NotConfirmed,
                 "掲示板の応答 " + std::to_string(answer.Status) + " からは投稿されたかどうか分かりません。掲示板で確かめてください");
}

std::string BoardAnswerPath(const std::string& unsentPath, const std::string& contentType) {
  std::string stem = unsentPath;
  const auto dot = stem.rfind('.');
  // find_last_of's npos plus 1 wraps to 0, so "unsent_X.txt" becomes "unsent_X". A dot in a
  // directory name, as in "a.b/c", is kept.
  if (dot != std::string::npos && dot > stem.find_last_of("\\/") + 1) stem.erase(dot);
  const std::string type = mime::ParseContentType(contentType).Type;
  return stem + (type == "text/plain" ? "_answer.txt" : "_answer.html");
}

std::string KeepBoardAnswer(const std::string& unsentPath, const TBoardAnswer& answer) {
  // No unsent file means no name to put the answer beside.
  if (unsentPath.empty()) return "";
  try {
    const std::string path = BoardAnswerPath(unsentPath, answer.ContentType);
    platform::WriteFileAtomic(path, answer.Body);
    return path;
  } catch (...) {
    return "";
  }
}

std::string PostOutcomeText(TPostOutcome outcome, const PostInfo& info, const std::string& reason,
                            const std::string& keptIn, const std::string& answerIn) {
  // Only Failed is called a failure; every other outcome is "not confirmed".
  std::string text = std::string(outcome == TPostOutcome::Failed ? "送信失敗: " : "送信未確認: ") + info.Subject + "/" +
                     info.FromName + " [" + reason + "] ";
  if (keptIn.empty()) return text + "未送信の投稿を保存できませんでした";
  text += "未送信の投稿は掲示板フォルダの " + FileName(keptIn);
  if (answerIn.empty()) return text + " に保存しました (掲示板の応答は保存できませんでした)";
  return text + " に、掲示板の応答は " + FileName(answerIn) + " に保存しました";
}
