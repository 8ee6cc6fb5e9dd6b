/*
 * Tests how a board's answer to a post is judged and recorded. AnswerTextsFromItems picks the
 * success, failure and confirmation texts out of a post definition's comma items. JudgeBoardAnswer
 * turns the status, content type and body, the folder's character set and whether the post was
 * already sent again into an outcome and a reason. BoardAnswerPath, KeepBoardAnswer and
 * PostOutcomeText name the saved answer beside the unsent post, write it, and word the status
 * line. Table cases run in a loop under SCOPED_TRACE, so a failing expectation names its case.
 */
#include "posting/PostOutcome.h"

#include <gtest/gtest.h>

#include "TestSupport.h"
#include "common/CommaText.h"
#include "platform/Cp932Table.h"
#include "platform/Platform.h"
#include "posting/Posting.h"

namespace {

using charsets::TBoardCharset;

// The same platform Shift_JIS table goes into every JudgeBoardAnswer call. It is what lets the
// search step over whole double-byte characters rather than bytes.
const charsets::TCp932Table& Table() { return platform::Cp932Table(); }

// 書きこみました, ＥＲＲＯＲ and 書き込み確認 as a UTF-8 and an EUC-JP board write them.
const std::string kWrittenUtf8 = "\xE6\x9B\xB8\xE3\x81\x8D\xE3\x81\x93\xE3\x81\xBF\xE3\x81\xBE\xE3\x81\x97\xE3\x81\x9F";
const std::string kWrittenEuc = "\xBD\xF1\xA4\xAD\xA4\xB3\xA4\xDF\xA4\xDE\xA4\xB7\xA4\xBF";
const std::string kErrorUtf8 = "\xEF\xBC\xA5\xEF\xBC\xB2\xEF\xBC\xB2\xEF\xBC\xAF\xEF\xBC\xB2";
const std::string kConfirmEuc = "\xBD\xF1\xA4\xAD\xB9\xFE\xA4\xDF\xB3\xCE\xC7\xA7";

// Only items from index 3 on are read, and only those beginning with ok=, ng= or confirm= in lower
// case. So "something" and "NG=x" are skipped, and the empty "ok=" adds nothing. Each list keeps
// the items in the order they came, so Failure is ＥＲＲＯＲ then ERROR.
TEST(AnswerTexts, OnlyPrefixedItemsFromTheFourthOnCount) {
  const auto items = SplitCommaText(
      "書き込み,$P,\"a=$T\",ok=書きこみました,something,ng=ＥＲＲＯＲ,confirm=書き込み確認,ok=,NG=x,ng=ERROR");
  const TAnswerTexts t = AnswerTextsFromItems(items);
  EXPECT_EQ(t.Success, (std::vector<std::string>{"書きこみました"}));
  EXPECT_EQ(t.Failure, (std::vector<std::string>{"ＥＲＲＯＲ", "ERROR"}));
  EXPECT_EQ(t.Confirmation, (std::vector<std::string>{"書き込み確認"}));
  // The first three items are the definition itself, never texts.
  const TAnswerTexts none = AnswerTextsFromItems(SplitCommaText("ok=a,ng=b,confirm=c,extra"));
  EXPECT_TRUE(none.Success.empty() && none.Failure.empty() && none.Confirmation.empty());
}

// The cases show the rules in order. A non-2xx/3xx status fails. A confirmation text asks for one
// more post, or is not confirmed if the post was already sent again. A failure text fails, even
// beside the success text. A success text decides, even on a 302. Without a success text, a 2xx
// posts and a 3xx or 0 is not confirmed.
TEST(JudgeBoardAnswer, TheRulesInOrder) {
  TAnswerTexts all;
  all.Success = {"書きこみました"};
  all.Failure = {"ＥＲＲＯＲ"};
  all.Confirmation = {"書き込み確認"};
  TAnswerTexts failureOnly;
  failureOnly.Failure = {"ＥＲＲＯＲ"};
  const TAnswerTexts none;
  const TPostOutcome P = TPostOutcome::Posted, F = TPostOutcome::Failed, N = TPostOutcome::NotConfirmed,
                     A = TPostOutcome::PostAgain;
  // texts is held by reference: all, failureOnly and none are declared before the array and
  // outlive it.
  struct Case {
    const char* what;
    const TAnswerTexts& texts;
    int status;
    std::string type, body;
    TBoardCharset folder;
    bool again;
    TPostOutcome expected;
    std::string reason;
  } cases[] = {
      {"an error status fails whatever the page says", all, 500, "text/html", "書きこみました", TBoardCharset::kShiftJis,
       false, F, "サーバーの応答 500"},
      {"a confirmation page is posted again", all, 200, "text/html", "<title>■ 書き込み確認 ■</title>ＥＲＲＯＲ",
       TBoardCharset::kShiftJis, false, A, ""},
      {"a second confirmation page is not confirmed", all, 200, "text/html", "■ 書き込み確認 ■",
       TBoardCharset::kShiftJis, true, N, "送り直しても掲示板はまた確認「書き込み確認」を求めました (応答 200)"},
      {"the failure text fails a 200", all, 200, "text/html", "<b>ＥＲＲＯＲ：本文がありません</b>",
       TBoardCharset::kShiftJis, false, F, "掲示板の応答に失敗の印「ＥＲＲＯＲ」があります (応答 200)"},
      {"the failure text wins over the success text", all, 200, "", "書きこみました ＥＲＲＯＲ",
       TBoardCharset::kShiftJis, true, F, "掲示板の応答に失敗の印「ＥＲＲＯＲ」があります (応答 200)"},
      {"the success text posts", all, 200, "text/html", "<title>書きこみました。</title>", TBoardCharset::kShiftJis,
       false, P, ""},
      {"the success text posts after a confirmation", all, 200, "text/html", "書きこみました。",
       TBoardCharset::kShiftJis, true, P, ""},
      {"a success text given and missing is not confirmed", all, 200, "text/html", "<p>thanks</p>",
       TBoardCharset::kShiftJis, false, N, "掲示板の応答に成功の印「書きこみました」がありません (応答 200)"},
      {"a success text given decides a relocation too", all, 302, "text/html", "書きこみました",
       TBoardCharset::kShiftJis, false, P, ""},
      {"no success text: a 2xx posts", failureOnly, 204, "", "", TBoardCharset::kShiftJis, false, P, ""},
      {"no texts at all: a 2xx posts", none, 200, "text/html", "ＥＲＲＯＲ", TBoardCharset::kShiftJis, false, P, ""},
      {"a relocation not followed is not confirmed", none, 301, "", "", TBoardCharset::kShiftJis, false, N,
       "掲示板の応答は転送 (301) で、転送先へは移りませんでした。投稿されたか掲示板で確かめてください"},
      {"a page without a header is not confirmed", failureOnly, 0, "text/html", "<HTML>ok</HTML>",
       TBoardCharset::kShiftJis, false, N, "掲示板の応答 0 からは投稿されたかどうか分かりません。掲示板で確かめてください"},
      // The answer is decoded before the texts are looked for.
      {"a UTF-8 page declared as such on a Shift_JIS board", all, 200, "text/html; charset=UTF-8",
       "<p>" + kWrittenUtf8 + "</p>", TBoardCharset::kShiftJis, false, P, ""},
      {"a UTF-8 page without a charset on a UTF-8 board", all, 200, "text/html", kErrorUtf8, TBoardCharset::kUtf8,
       false, F, "掲示板の応答に失敗の印「ＥＲＲＯＲ」があります (応答 200)"},
      {"an EUC-JP page on an EUC board", all, 200, "text/html", kConfirmEuc, TBoardCharset::kEucJp, false, A, ""},
      {"an EUC-JP page declared in quotes, with a bad line elsewhere", all, 200, "text/html; charset=\"euc-jp\"",
       "\xFF\xFE\n" + kWrittenEuc, TBoardCharset::kShiftJis, false, P, ""},
      {"an undecodable declared charset falls back to the folder's", all, 200, "text/html; charset=x-unknown",
       "書きこみました", TBoardCharset::kShiftJis, false, P, ""},
      {"a UTF-8 page read as Shift_JIS does not match", all, 200, "text/html", kWrittenUtf8, TBoardCharset::kShiftJis,
       false, N, "掲示板の応答に成功の印「書きこみました」がありません (応答 200)"},
  };
  // Only Status, ContentType and Body are set on the answer; every other field keeps its default.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TBoardAnswer answer;
    answer.Status = c.status;
    answer.ContentType = c.type;
    answer.Body = c.body;
    const TPostJudgement j = JudgeBoardAnswer(Table(), c.texts, answer, c.folder, c.again);
    EXPECT_EQ(j.Outcome, c.expected);
    EXPECT_EQ(j.Reason, c.reason);
  }
}

// Only Failure is set, so with no success text a 200 posts unless the failure text is found.
// Posted therefore shows that a match starting on a trail byte was not counted.
TEST(JudgeBoardAnswer, AShiftJisTextIsNotFoundAcrossCharacterBoundaries) {
  // "ＡＢ" has the bytes 82 60 82 61; "`‚" (60 82) straddles them in a byte search.
  TAnswerTexts texts;
  // Two adjacent literals keep the \x82 escape from taking the following 'a' as one more hex
  // digit.
  texts.Failure = {"`\x82" "a"};
  TBoardAnswer answer;
  answer.Status = 200;
  answer.Body = "ＡＢ";
  EXPECT_EQ(JudgeBoardAnswer(Table(), texts, answer, TBoardCharset::kShiftJis, false).Outcome, TPostOutcome::Posted);
}

// The unsent file's last extension is replaced by "_answer". The result ends in .txt for
// text/plain and .html otherwise, including an empty type. A dot in a directory name (C:\d.x) is
// not taken as an extension.
TEST(BoardAnswer, KeptBesideTheUnsentPostAndNamedInTheStatusText) {
  EXPECT_EQ(BoardAnswerPath("C:\\d\\unsent_20261213_140000_2.txt", "text/html; charset=Shift_JIS"),
            "C:\\d\\unsent_20261213_140000_2_answer.html");
  EXPECT_EQ(BoardAnswerPath("C:\\d\\unsent_20261213_140000.txt", "text/plain"), "C:\\d\\unsent_20261213_140000_answer.txt");
  EXPECT_EQ(BoardAnswerPath("C:\\d.x\\unsent", ""), "C:\\d.x\\unsent_answer.html");

  const std::string dir = testsupport::MakeScratchDir("post-outcome");
  TBoardAnswer answer;
  // A NUL and a 0xFF byte in the body check that the answer is written byte for byte.
  answer.Body = std::string("<html>") + '\0' + "ＥＲＲＯＲ\xFF</html>";
  const std::string kept = KeepBoardAnswer(dir + "unsent_1.txt", answer);
  EXPECT_EQ(kept, dir + "unsent_1_answer.html");
  EXPECT_EQ(testsupport::ReadFile(kept), answer.Body);
  // An empty unsent path gives an empty result.
  EXPECT_EQ(KeepBoardAnswer("", answer), "");  // no post kept, no answer either

  PostInfo info;
  info.Subject = "件名";
  info.FromName = "名無し";
  // The status line shows file names without their folder. Its tail names the kept answer, or says
  // it could not be kept, or says the post itself could not be saved when the unsent path is
  // empty.
  EXPECT_EQ(PostOutcomeText(TPostOutcome::Failed, info, "理由", dir + "unsent_1.txt", kept),
            "送信失敗: 件名/名無し [理由] 未送信の投稿は掲示板フォルダの unsent_1.txt に、掲示板の応答は "
            "unsent_1_answer.html に保存しました");
  EXPECT_EQ(PostOutcomeText(TPostOutcome::NotConfirmed, info, "理由", dir + "unsent_1.txt", ""),
            "送信未確認: 件名/名無し [理由] 未送信の投稿は掲示板フォルダの unsent_1.txt に保存しました "
            "(掲示板の応答は保存できませんでした)");
  EXPECT_EQ(PostOutcomeText(TPostOutcome::NotConfirmed, info, "理由", "", ""),
            "送信未確認: 件名/名無し [理由] 未送信の投稿を保存できませんでした");
}

}  // namespace
