/*
 * Posts through the folder's own script instead of the HTTP client. StartScriptPost copies the
 * environment that ScriptPostEnvironment installs, sets its time limit from PostTimeLimitMs, shows
 * the sending status and runs RunScriptPost on a thread of its own. RunScriptPost claims the
 * folder, finds its LIB script and writes the post file. It then runs the script with "post" and
 * the file's path, removes the file and judges the outcome. Each failure goes through Fail, which
 * keeps the post as an unsent file and shows the failure text in the status line.
 */
#include "posting/ScriptPost.h"

#include <atomic>
#include <cstdio>

#include "common/ShiftJis.h"
#include "common/StatusLine.h"
#include "common/Text.h"
#include "config/BbsSettings.h"
#include "platform/Cp932Table.h"
#include "platform/Platform.h"
#include "platform/Threads.h"

const char kScriptPostSelector[] = "$SCRIPT";
const char kScriptPostFileName[] = "qarn_post.txt";
std::function<TScriptPostEnv()> ScriptPostEnvironment;

namespace {

// A header value on one line.
std::string OneLine(std::string text) {
  // A CR or LF becomes a blank so that a header value in the post file can never start a line of
  // its own.
  for (char& c : text)
    if (c == '\r' || c == '\n') c = ' ';
  return text;
}

std::string Utf8Of(const std::string& sjis, const std::optional<std::string>& utf8) {
  // Decoded MIME text keeps every character; otherwise the Shift_JIS text is converted leniently,
  // and the count of broken bytes is dropped.
  if (utf8) return *utf8;
  size_t broken = 0;
  return charsets::Cp932ToUtf8Lenient(platform::Cp932Table(), sjis, broken);
}

// "180秒", or "0.5秒" for a limit under a second (tests use short ones).
std::string Seconds(unsigned ms) {
  // 180000 gives "180秒"; 500 is no whole second and goes through "%.1f", giving "0.5秒".
  if (ms % 1000 == 0) return std::to_string(ms / 1000) + "秒";
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.1f秒", ms / 1000.0);
  return buf;
}

// The last line the script wrote that is not empty: the line being written, or else the last
// one ended. CR LF, LF and CR end a line, as in the status line.
class TLastOutputLine {
 public:
  void Feed(const char* data, size_t length) {
    for (size_t i = 0; i < length; ++i) {
      const char c = data[i];
      if (c == '\r' || c == '\n') {
        // Only a non-empty line replaces last_, so the LF of a CR LF (an empty line) never wipes
        // it: "ok\r\n" leaves last_ as "ok".
        if (!line_.empty()) last_.swap(line_);
        line_.clear();
      } else if (line_.size() < kLongest) {
        line_ += c;
      }
    }
  }
  std::string Text() const { return sjis::WholeCharacters(line_.empty() ? last_ : line_); }

 private:
  static constexpr size_t kLongest = 1000;  // a reason, not a page
  std::string line_, last_;
};

void Fail(const std::string& folderDirectory, const PostInfo& info, const std::string& commandLine,
          const std::string& reason) {
  // The kept post records "$SCRIPT" and the command line as its address; the command line is empty
  // when the script was never chosen.
  const std::string kept = KeepUnsentPost(folderDirectory, info, kScriptPostSelector + std::string(" ") + commandLine, reason);
  ShowStatusOnMainWindow(PostFailureText(info, reason, kept));
}

}  // namespace

std::string ScriptPostFileText(const PostInfo& info, const std::string& charset) {
  const struct {
    const char* name;
    std::string value;
  } headers[] = {
      {"Subject", Utf8Of(info.Subject, info.SubjectUtf8)},
      // The blank that stood between the name and "<address>" in From: is no part of the name.
      {"Name", TrimBlanksAndControls(Utf8Of(info.FromName, info.FromNameUtf8))},
      {"Mail", Utf8Of(info.FromAddr, std::nullopt)},
      {"Ref", Utf8Of(info.RefNumber, std::nullopt)},
      {"DeleteKey", Utf8Of(info.Key, std::nullopt)},
      {"User", Utf8Of(info.User, std::nullopt)},
      {"Pass", Utf8Of(info.Pass, std::nullopt)},
      {"Param1", Utf8Of(info.Param1, std::nullopt)},
      {"Param2", Utf8Of(info.Param2, std::nullopt)},
      {"HP", Utf8Of(info.HP, std::nullopt)},
      {"Charset", Utf8Of(charset, std::nullopt)},
  };
  std::string text;
  // Each header becomes "Name: value\r\n"; the empty line then separates them from the body.
  for (const auto& h : headers) text += std::string(h.name) + ": " + OneLine(h.value) + "\r\n";
  text += "\r\n";
  return text + Utf8Of(info.Body, info.BodyUtf8);
}

void RunScriptPost(const TScriptPostEnv& env, const std::string& folderDirectory, const PostInfo& info,
                   const std::string& charset) {
  std::string commandLine;
  try {
    const std::string prefix = TPluginThread::StatusPrefix(folderDirectory);
    // Nothing ever sets this flag, so neither claim is given up through it.
    const std::atomic<bool> never{false};
    // A fetch of the folder runs its script: the post waits for it, and a fetch for the post.
    std::unique_ptr<TFolderClaim> claim = std::make_unique<TFolderClaim>(folderDirectory, never, false);
    // When the first claim is passed over because a fetch holds the folder, the user is told, and
    // a second claim with its last argument true is made.
    if (claim->PassedOver()) {
      ShowStatusOnMainWindow(prefix + "スクリプトが動いています。終わるのを待ってから投稿します。");
      claim = std::make_unique<TFolderClaim>(folderDirectory, never, true);
    }
    std::string lib;
    {
      TBBS bbs(folderDirectory, false);
      lib = bbs.GetString(TBBS::sLIB);
    }
    // An empty LIB or "(AUTO)" fails before any post file is written.
    if (lib.empty() || lib == "(AUTO)") {
      Fail(folderDirectory, info, "", "このフォルダにはスクリプトが選ばれていません (LIB)");
      return;
    }
    const std::string script = TPluginThread::ScriptCommandLine(env.Settings, lib);
    // Also fails when no script runner is installed.
    if (script.empty() || !env.RunScript) {
      Fail(folderDirectory, info, "",
           "スクリプトがありません: " + env.Settings.PluginFolder + "\\cm_" + lib + ".pl (.rb, .exe)");
      return;
    }
    const std::string path = folderDirectory + kScriptPostFileName;
    try {
      platform::WriteFileAtomic(path, ScriptPostFileText(info, charset));
    } catch (const std::exception& e) {
      Fail(folderDirectory, info, script, std::string("投稿ファイルを書けません: ") + e.what());
      return;
    }
    // For example, the script's command followed by: post "<folder>qarn_post.txt".
    commandLine = script + " post \"" + path + "\"";
    TScriptStatusLine status(prefix);
    TLastOutputLine last;
    const TScriptOutcome outcome = env.RunScript(
        folderDirectory, commandLine,
        [&](const char* data, size_t length) {
          last.Feed(data, length);
          const std::string text = status.Feed(data, length);
          if (!text.empty()) ShowStatusOnMainWindow(text);
        },
        [] { return false; }, env.TimeLimitMs);
    // The post file is removed whatever the outcome, before the outcome is judged.
    platform::RemoveFile(path);
    const std::string lastLine = last.Text();
    const std::string said = lastLine.empty() ? std::string() : ": " + lastLine;
    switch (outcome.How) {
      case TScriptOutcome::notStarted:
        Fail(folderDirectory, info, commandLine, "スクリプトを起動できません: " + script + " (" + outcome.Why + ")");
        return;
      case TScriptOutcome::timedOut:
        Fail(folderDirectory, info, commandLine,
             "スクリプトが制限時間 (" + Seconds(env.TimeLimitMs) +
                 ") を過ぎたので、スクリプトとそれが起動したプログラムを終了しました" + said);
        return;
      case TScriptOutcome::stopped:
        Fail(folderDirectory, info, commandLine, "送信を中断しました");
        return;
      case TScriptOutcome::ended:
        break;
    }
    // The script closed its output but its process did not exit.
    if (!outcome.Exited) {
      Fail(folderDirectory, info, commandLine, "スクリプトが出力を閉じた後も終わりません" + said);
      return;
    }
    if (outcome.ExitCode != 0) {
      const std::string code = "終了コード " + std::to_string(outcome.ExitCode);
      // With output, the reason is the last line plus the code, e.g. "login failed (終了コード 1)";
      // without it, a plain sentence with the code.
      Fail(folderDirectory, info, commandLine, lastLine.empty() ? "スクリプトが" + code + "で終わりました" : lastLine + " (" + code + ")");
      return;
    }
    ShowStatusOnMainWindow("送信終了 スクリプト cm_" + lib + PostNotesText(info, 0, 0));
  } catch (const std::exception& e) {
    // Fail can throw too; the nested catch keeps RunScriptPost from ever throwing.
    try {
      Fail(folderDirectory, info, commandLine, std::string("内部エラー: ") + e.what());
    } catch (...) {
    }
  } catch (...) {
  }
}

void StartScriptPost(const std::string& folderDirectory, const PostInfo& info, const std::string& charset) {
  if (!ScriptPostEnvironment) {
    Fail(folderDirectory, info, "", "スクリプトで投稿する機能を使えません");
    return;
  }
  TScriptPostEnv env = ScriptPostEnvironment();
  // The copy takes the time limit, leaving the installed environment untouched.
  env.TimeLimitMs = PostTimeLimitMs;
  ShowStatusOnMainWindow("送信中: " + info.Subject + "/" + info.FromName);
  // The lambda captures copies, so the thread owns everything it needs after StartScriptPost
  // returns.
  std::function<void()> body = [env, folderDirectory, info, charset] { RunScriptPost(env, folderDirectory, info, charset); };
  try {
    StartThread(std::move(body));
  } catch (...) {
    // When no thread can be made, the post fails on the calling thread.
    Fail(folderDirectory, info, "", "送信スレッドを作れません");
  }
}
