// Posts through the folder's own script, for boards that no post template describes: a post
// definition whose address selector (item 2) is "$SCRIPT" hands the post to the script that
// fetches the folder, instead of the HTTP client.
//
// Qarn writes the post into the post file (kScriptPostFileName) in the BBS folder, UTF-8 with
// CR LF: header lines, an empty line and the body. It then runs the folder's script, chosen as a
// fetch chooses it, with the two arguments "post" and the post file's full path, hidden, in the
// folder, on a thread of its own. A fetch of the same folder waits for it, and it for a fetch.
// Exit code 0 means posted. Any other exit code, a script that cannot start, or one still
// running at the post time limit (ended then, with everything it started) fails the post, which
// is kept as an unsent file with the script's last output line as the reason. The post file
// goes either way.
#pragma once

#include <functional>
#include <string>

#include "config/GlobalSettings.h"
#include "posting/Posting.h"
#include "retrieval/FetchThread.h"

// The address selector of a post definition that posts through the script.
extern const char kScriptPostSelector[];  // "$SCRIPT"
// The post file's name in the BBS folder.
extern const char kScriptPostFileName[];  // "qarn_post.txt"

// The post file's text: "Subject: ", "Name: ", "Mail: ", "Ref: ", "DeleteKey: ", "User: ",
// "Pass: ", "Param1: ", "Param2: ", "HP: ", "Charset: " lines, an empty line and the body, all in
// UTF-8 with CR LF. Texts decoded from the message keep every character; Shift_JIS texts are
// converted (a byte that is no character becomes U+FFFD). A CR or LF inside a header value
// becomes a blank, so that a value never makes a line of its own.
std::string ScriptPostFileText(const PostInfo& info, const std::string& charset);

// What a script post takes from the running plug-in: the script folder and interpreters, and the
// script runner (RunScript of ScriptProcess.h). The host installs it; without it no script post
// can run.
struct TScriptPostEnv {
  TQarnSnapshot Settings;
  TScriptRunner RunScript;
  unsigned TimeLimitMs = 180000;
};
extern std::function<TScriptPostEnv()> ScriptPostEnvironment;

// The whole post, on the calling thread: waits for the folder, writes the post file, runs the
// script and reports in the status line. Never throws.
void RunScriptPost(const TScriptPostEnv& env, const std::string& folderDirectory, const PostInfo& info,
                   const std::string& charset);

// Starts RunScriptPost on a thread of its own (see StartThread); returns at once.
void StartScriptPost(const std::string& folderDirectory, const PostInfo& info, const std::string& charset);
