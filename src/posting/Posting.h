// Posting: the outgoing message parser that turns a message sent in a BBS mailbox into one post
// per BBS recipient, and the post threads that submit each post as an HTTP form POST.
//
// A post leaves the host's user-interface thread at once: StartPost makes the HTTP client there
// (it and its socket belong to that thread, whose message loop drives them) and hands it to a
// TPOSTThread, which builds the form, has the request started on the owning thread, waits for it
// to end and reports in the host's status line.
// A post that fails is reported in the status line and kept as a file in the BBS folder, since
// the host has already given the message away.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "common/JapaneseCharsets.h"
#include "posting/HttpClient.h"
#include "posting/PostOutcome.h"

class TCookieJar;

struct PostInfo {
  std::string Subject;
  std::string FromName;
  std::string FromAddr;
  std::string HP;
  std::string Body;
  std::string Key;
  std::string User;
  std::string Pass;
  std::string Param1;
  std::string Param2;
  std::string RefNumber;  // empty for a new thread
  // The message's texts with every character, in UTF-8, where they were decoded from MIME; then
  // the Shift_JIS field above holds the same text for the status line, a character Shift_JIS
  // lacks written as "&#N;". Without them the Shift_JIS field is the text as it stands.
  std::optional<std::string> SubjectUtf8, FromNameUtf8, BodyUtf8;
  // Header lines (each ended by CR LF) that a kept copy of the post needs to be read again, for a
  // message whose body could not be decoded and so is kept as it came.
  std::string MimeHeaders;
  // What the final status text tells besides the outcome (parts of the message not posted).
  std::string Notes;
};

// ---- The outgoing message parser ----

// Starts one post; the parser's only way out.
using TStartPostFn = std::function<void(const std::string& folderDirectory, const PostInfo& info)>;

// The BBS folders of the mailbox a message was sent from: (folder name as the host's header
// handling gives it back, folder identifier).
using TFolderTable = std::vector<std::pair<std::string, std::string>>;

// What the parser is handed by send routing, which has decided that the message is a post.
struct TOutgoingEnv {
  std::string DataFolder;  // ending in a backslash
  TFolderTable Folders;
  // A header value as text: encoded words decoded (the host's header decoding).
  std::function<std::string(const std::string&)> DecodeHeader;
  TStartPostFn StartPost;
};

// Posts `message` (a complete message text) to each of its "To" recipients that names one of
// `env.Folders` (compared with the names, never used as a path). 0 when no recipient is left for
// the host's ordinary sending, 2 when at least one is.
int PostOutgoingMessage(const std::string& message, const TOutgoingEnv& env);

// The "from" splitters. Each takes the text in and out (it is shortened) and sets the address.
// "Taro <t@example.jp>" gives the name "Taro " and the address "t@example.jp";
// "t@example.jp (Taro)" gives the name "Taro" and the address "t@example.jp ".
bool SplitAngleAddress(std::string& text, std::string& address);
bool SplitParenComment(std::string& text, std::string& address);

// ---- Post threads ----

// Byte by byte: a blank gives "+", ASCII letters and digits stay, every other byte gives "%XX".
std::string FormEncode(const std::string& text);

// The template with "$T" "$N" "$E" "$H" "$K" "$U" "$P" "$1" "$2" "$Sr" "$M", in that order, each
// replaced everywhere by the form-encoded field, for a Shift_JIS board.
std::string FillPostTemplate(const std::string& tmpl, const PostInfo& info);

// The board's character set, from the folder's "CHARSET": "S-JIS" (or empty), "EUC" or "UTF-8"
// (letter case ignored). False for anything else.
bool BoardCharsetByName(const std::string& name, charsets::TBoardCharset& set);
// The same for a board of `set`: on a Shift_JIS board the template and the texts as they stand
// go out byte for byte; on others, every non-ASCII character of them is converted. A character
// the board's set lacks is sent as "&#N;", counted in `references`; a byte of a Shift_JIS text
// that is no character is sent as U+FFFD (or its reference), counted in `broken`.
std::string FillPostTemplate(const std::string& tmpl, const PostInfo& info, charsets::TBoardCharset set,
                             size_t& references, size_t& broken);
// What the final status text adds to the outcome: the post's notes and the counts above ("" when
// there is nothing to tell).
std::string PostNotesText(const PostInfo& info, size_t references, size_t broken);

// "Becky! ver. " + host version + " / Qarn " + release text.
std::string PostUserAgent(const std::string& hostVersion);

// The proxy text "host:port" split at its first ":"; without ":" the host is empty (no proxy).
void SplitProxyText(const std::string& proxy, std::string& host, std::string& port);

// The proxy ("host:port") for one scheme ("http" or "https") out of the proxy setting: a single
// proxy serves every scheme; a per-protocol list as the system's Internet settings hold it
// ("http=p:8080;https=q:8443") gives the scheme its own entry, and none (a direct connection)
// when it names none.
std::string ProxyForScheme(const std::string& proxy, const std::string& scheme);

// A folder's post definition: key "P" (new thread) or "F" (reply) of section "CMT_Headders".
struct TPostDefinition {
  std::string Key;
  bool Usable = false;  // three items or more
  std::string Address;
  std::string Template;
  std::string Charset;  // the folder's "CHARSET"
  bool Script = false;  // item 2 is "$SCRIPT": the folder's script posts (ScriptPost.h)
  TAnswerTexts AnswerTexts;  // items 4 and later: what to look for in the board's answer
};
TPostDefinition ReadPostDefinition(const std::string& folderDirectory, bool reply);

// What every post takes from the running plug-in: the host's version (for the user agent) and
// the proxy ("host:port", or "" for none). The host bridge installs it; without it a post has
// neither.
struct TPostSettings {
  std::string HostVersion;
  std::string Proxy;
};
extern std::function<TPostSettings()> PostSettings;

// Starts the post of `info` to the BBS of the folder at `folderDirectory` (ending in a
// backslash); returns at once. The returned stream receives the response body.
std::shared_ptr<std::stringstream> StartPost(const std::string& folderDirectory, const PostInfo& info);

// Prepares one post: address, template and fields in; Start configures the client and hands it,
// with the template and fields, to a TPOSTThread.
class TDrvPostThread {
 public:
  TDrvPostThread(std::string address, std::string tmpl, PostInfo info, std::string folderDirectory,
                 std::string charset = "");
  std::shared_ptr<std::stringstream> Start();
  // What the post looks for in the board's answer (none: the status alone decides).
  void LookFor(TAnswerTexts texts) { answerTexts_ = std::move(texts); }

 private:
  TAnswerTexts answerTexts_;
  std::string address_;
  std::string template_;
  PostInfo info_;
  std::string folderDirectory_;
  std::string charset_;
};

// What one post thread owns: the client with its two streams, and what it needs to report.
struct TPostJob {
  std::shared_ptr<std::stringstream> Request;
  std::shared_ptr<std::stringstream> Response;
  std::unique_ptr<THttpCli> Client;  // declared last: released first, before its streams
  PostInfo Info;
  std::string FolderDirectory;
  std::string Address;
  std::string Template;  // the form, before its fields are filled in
  std::string Charset;   // the folder's "CHARSET": how the form is encoded
  TAnswerTexts AnswerTexts;  // what the board's answer is judged by
  // Set on the owning thread when the plug-in stops: a request that has not started yet never does.
  std::atomic<bool> Cancelled{false};
  TPostJob();
  ~TPostJob();
};


// The thread that runs one post's request and frees itself. The job goes back to the client's
// owning thread to be released there (its socket's window lives on that thread); the thread ends
// only once that has happened, so nothing of the post outlives its thread.
class TPOSTThread {
 public:
  static void Create(std::unique_ptr<TPostJob> job);
  // The thread body: fills in the form, has the owning thread start the request and waits for it
  // to end, then sets the final status text. Never throws.
  static void Run(TPostJob& job);

 private:
  // The folder's cookie jar, read the first time, wired to the client: each leg of the request
  // sends the cookies for its address, and the cookies its answer sets are kept.
  static std::shared_ptr<TCookieJar> UseCookieJar(TPostJob& job);
  // The request has ended with an answer: judges it (posting the form once more after a
  // confirmation page) and sets the final status text; a post not taken is kept with the answer.
  static void FinishByAnswer(TPostJob& job, TCookieJar& jar, charsets::TBoardCharset set, const std::string& notes);
};

// The status-line text for a post that ended without success, and the file the post was kept
// in ("" when it could not be written).
std::string PostFailureText(const PostInfo& info, const std::string& reason, const std::string& keptIn);
// The reason for a request that ended without success, in the user's words; for a failure after
// a relocation, with the warning that the BBS may have taken the post all the same.
std::string RequestFailureReason(THttpCli& client);
// The reason alone: how the request ended.
std::string RequestEndReason(THttpCli& client);
// Why TLS with `host` failed, in the user's words: the host and the cause.
std::string TlsFailureReason(const std::string& host, const TTlsFailure& failure);
// Writes the post into a new file "unsent_YYYYMMDD_HHMMSS.txt" in the folder directory; returns
// its path, or "" when it could not be written.
std::string KeepUnsentPost(const std::string& folderDirectory, const PostInfo& info, const std::string& address,
                           const std::string& reason);

// A post on whose connection nothing happens for this long is given up (and kept as unsent).
extern unsigned PostIdleTimeoutMs;
// A post still running this long after its request started (relocations included) is given up
// too, however its server trickles (three minutes; tests make it shorter).
extern unsigned PostTimeLimitMs;

// Posts still running, and how the plug-in's stop ends them: every running request is cancelled
// (on the calling thread, the one that owns the clients), and the thread's messages are handled
// until each post has been released or `timeoutMs` has passed.
size_t RunningPostCount();
void AbortRunningPosts(unsigned timeoutMs);
