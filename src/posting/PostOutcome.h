// Whether a board took a post, judged from its answer. A 2ch-style board answers everything with
// 200: its page says whether the post was written, refused, or is to be confirmed first. Items 4
// and later of a post definition may name texts to look for ("ok=", "ng=", "confirm="); the answer
// is decoded before they are looked for, so a text matches whatever set the board writes in.
#pragma once

#include <string>
#include <vector>

#include "common/JapaneseCharsets.h"

struct PostInfo;

// The texts of a post definition's items 4 and later, Shift_JIS as the settings file holds them.
// An item without one of the prefixes, or with nothing after it, is not a text to look for.
struct TAnswerTexts {
  std::vector<std::string> Success;       // "ok=": the post was written
  std::vector<std::string> Failure;       // "ng=": the board refused it
  std::vector<std::string> Confirmation;  // "confirm=": the board asks for the form once more
};
// `items`: the whole definition, split by the comma-text rule.
TAnswerTexts AnswerTextsFromItems(const std::vector<std::string>& items);

enum class TPostOutcome {
  Posted,
  Failed,
  NotConfirmed,  // the board may or may not have the post: the answer does not say it does
  PostAgain,     // a confirmation page: the same form goes to the post address once more
};

// An answer that arrived: status (0 for a page without a header), the Content-Type value, the
// body as received.
struct TBoardAnswer {
  int Status = 0;
  std::string ContentType;
  std::string Body;
};

struct TPostJudgement {
  TPostOutcome Outcome = TPostOutcome::Posted;
  std::string Reason;  // Shift_JIS, for Failed and NotConfirmed
};

// The body as UTF-8: in the charset its Content-Type declares, else (none, or one Qarn cannot
// decode, or US-ASCII, which boards declare for pages that are not) the folder's. A line that is
// not in that set is left out, so one bad byte does not hide a text elsewhere in the page.
std::string DecodeBoardAnswer(const charsets::TCp932Table& table, const TBoardAnswer& answer,
                              charsets::TBoardCharset folderSet);

// The rules, in order: 400 or more fails; a confirmation text in the first answer posts again,
// in the second it is not confirmed; a failure text fails; a success text given must be there;
// without one, a 2xx is posted and anything else (a relocation that was not followed) is not
// confirmed. `again`: this is the answer to the form posted again.
TPostJudgement JudgeBoardAnswer(const charsets::TCp932Table& table, const TAnswerTexts& texts,
                                const TBoardAnswer& answer, charsets::TBoardCharset folderSet, bool again);

// The file the answer is kept in, beside the unsent post "unsent_X.txt": "unsent_X_answer.html"
// (".txt" for an answer that says it is plain text).
std::string BoardAnswerPath(const std::string& unsentPath, const std::string& contentType);
// Writes the answer there; the path, or "" when it could not be written.
std::string KeepBoardAnswer(const std::string& unsentPath, const TBoardAnswer& answer);

// The status text of a post the board did not take: "送信失敗: " or "送信未確認: ", the post, the
// reason, and the files the post and the answer were kept in ("" for one not written).
std::string PostOutcomeText(TPostOutcome outcome, const PostInfo& info, const std::string& reason,
                            const std::string& keptIn, const std::string& answerIn);
