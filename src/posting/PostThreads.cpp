#include "posting/Posting.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <set>
#include <thread>

#include "common/CommaText.h"
#include "common/Text.h"
#include "posting/CookieJar.h"
#include "posting/ScriptPost.h"
#include "common/StatusLine.h"
#include "config/BbsSettings.h"
#include "platform/Cp932Table.h"
#include "platform/Platform.h"
#include "platform/Threads.h"

unsigned PostIdleTimeoutMs = 120000;
unsigned PostTimeLimitMs = 180000;
std::function<TPostSettings()> PostSettings;

namespace {

// Posts whose jobs exist: created on the user-interface thread, released there.
std::mutex g_jobsLock;
std::set<TPostJob*> g_jobs;

void ReplaceAll(std::string& text, const std::string& variable, const std::string& value) {
  size_t pos = 0;
  while ((pos = text.find(variable, pos)) != std::string::npos) {
    text.replace(pos, variable.size(), value);
    pos += value.size();  // the inserted value is never searched again
  }
}

// "180秒", or "0.5秒" for a limit under a second (tests use short ones).
std::string DurationText(unsigned ms) {
  if (ms % 1000 == 0) return std::to_string(ms / 1000) + "秒";
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.1f秒", ms / 1000.0);
  return buf;
}

std::string LocalTimeStamp() {
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
#if defined(_WIN32)
  localtime_s(&tm, &now);
#else
  localtime_r(&now, &tm);
#endif
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y%m%d_%H%M%S", &tm);
  return buf;
}

// The post as a message text the user can read and send again.
std::string UnsentPostText(const PostInfo& info, const std::string& address, const std::string& reason) {
  std::string text;
  text += "Subject: " + info.Subject + "\r\n";
  text += "From: " + info.FromName + "<" + info.FromAddr + ">\r\n";
  if (!info.RefNumber.empty()) text += "In-Reply-To: <" + info.RefNumber + ">\r\n";
  text += "X-Post-Address: " + address + "\r\n";
  text += "X-Post-Error: " + reason + "\r\n";
  if (info.BodyUtf8) {
    // The decoded body keeps every character only in UTF-8.
    text += "MIME-Version: 1.0\r\nContent-Type: text/plain; charset=UTF-8\r\nContent-Transfer-Encoding: 8bit\r\n\r\n";
    return text + *info.BodyUtf8;
  }
  text += info.MimeHeaders;
  text += "\r\n";
  text += info.Body;
  return text;
}

void ReportFailure(const PostInfo& info, const std::string& folderDirectory, const std::string& address,
                   const std::string& reason) {
  const std::string kept = KeepUnsentPost(folderDirectory, info, address, reason);
  ShowStatusOnMainWindow(PostFailureText(info, reason, kept));
}

const char kAbortedReason[] = "送信を中断しました";

// The beginning of a text that came from the network (a greeting, a host name from a relocation)
// as printable ASCII: its bytes may be in any code, and a status text must not end in half a
// character.
std::string PrintableExcerpt(const std::string& line, size_t kMax = 40) {
  std::string out;
  for (size_t i = 0; i < line.size() && i < kMax; ++i) {
    const unsigned char c = static_cast<unsigned char>(line[i]);
    out += c >= 0x20 && c < 0x7F ? static_cast<char>(c) : '?';
  }
  if (line.size() > kMax) out += "...";
  return out;
}

// Set once by the owning thread, awaited by the post thread.
struct TReleased {
  std::mutex lock;
  std::condition_variable changed;
  bool done = false;
};

// Has the owning thread start the job's request (its socket's events run there), and waits until
// it has. False when the post ends here: it was cancelled before its start (the plug-in is
// stopping) or could not start; either is told, and the post kept.
bool StartOnOwnerThread(TPostJob& job) {
  struct TStart : TReleased {
    bool cancelled = false;
    std::string error;
  };
  auto start = std::make_shared<TStart>();
  TPostJob* raw = &job;  // the post thread holds the job until the start has run
  job.Client->Socket().PostToOwner([raw, start] {
    bool cancelled = raw->Cancelled;
    std::string error;
    if (!cancelled) {
      try {
        raw->Client->PostASync();
      } catch (const std::exception& e) {
        error = e.what();
      }
    }
    std::lock_guard<std::mutex> lock(start->lock);
    start->cancelled = cancelled;
    start->error = error;
    start->done = true;
    start->changed.notify_all();
  });
  std::unique_lock<std::mutex> lock(start->lock);
  start->changed.wait(lock, [&] { return start->done; });
  if (start->cancelled) {
    ReportFailure(job.Info, job.FolderDirectory, job.Address, kAbortedReason);
    return false;
  }
  if (!start->error.empty()) {
    ReportFailure(job.Info, job.FolderDirectory, job.Address, "内部エラー: " + start->error);
    return false;
  }
  return true;
}

// Hands the job back to the thread that owns its client, to be released there, and waits until it
// has been: the post thread is the last of the post, so a starter that keeps the library loaded
// for the thread keeps it loaded for the whole post.
// Should the hand-over fail, the job stays unreleased rather than freeing a window from the wrong
// thread.
void ReleaseOnOwnerThread(std::unique_ptr<TPostJob> job) {
  TPostJob* raw = job.release();
  auto released = std::make_shared<TReleased>();
  raw->Client->Socket().PostToOwner([raw, released] {
    delete raw;
    std::lock_guard<std::mutex> lock(released->lock);
    released->done = true;
    released->changed.notify_all();
  });
  std::unique_lock<std::mutex> lock(released->lock);
  released->changed.wait(lock, [&] { return released->done; });
}

}  // namespace

std::string FormEncode(const std::string& text) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size() * 3);
  for (const char ch : text) {
    const unsigned char c = static_cast<unsigned char>(ch);
    if (c == ' ') {
      out += '+';
    } else if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

std::string FillPostTemplate(const std::string& tmpl, const PostInfo& info) {
  size_t references = 0, broken = 0;
  return FillPostTemplate(tmpl, info, charsets::TBoardCharset::kShiftJis, references, broken);
}

bool BoardCharsetByName(const std::string& name, charsets::TBoardCharset& set) {
  std::string n;
  for (char c : name) n += static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
  if (n.empty() || n == "S-JIS" || n == "SJIS" || n == "SHIFT_JIS") {
    set = charsets::TBoardCharset::kShiftJis;
  } else if (n == "EUC" || n == "EUC-JP") {
    set = charsets::TBoardCharset::kEucJp;
  } else if (n == "UTF-8" || n == "UTF8") {
    set = charsets::TBoardCharset::kUtf8;
  } else {
    return false;
  }
  return true;
}

std::string FillPostTemplate(const std::string& tmpl, const PostInfo& info, charsets::TBoardCharset set,
                             size_t& references, size_t& broken) {
  const charsets::TCp932Table& table = platform::Cp932Table();
  // A Shift_JIS text as it stands, in the board's set.
  const auto convert = [&](const std::string& sjis) -> std::string {
    if (set == charsets::TBoardCharset::kShiftJis) return sjis;
    return charsets::EncodeUtf8As(table, set, charsets::Cp932ToUtf8Lenient(table, sjis, broken), references);
  };
  const auto field = [&](const std::string& sjis, const std::optional<std::string>& utf8) -> std::string {
    return utf8 ? charsets::EncodeUtf8As(table, set, *utf8, references) : convert(sjis);
  };
  const std::optional<std::string> none;
  const struct {
    const char* name;
    const std::string& sjis;
    const std::optional<std::string>& utf8;
  } variables[] = {
      {"$T", info.Subject, info.SubjectUtf8}, {"$N", info.FromName, info.FromNameUtf8}, {"$E", info.FromAddr, none},
      {"$H", info.HP, none},                  {"$K", info.Key, none},                   {"$U", info.User, none},
      {"$P", info.Pass, none},                {"$1", info.Param1, none},                {"$2", info.Param2, none},
      {"$Sr", info.RefNumber, none},          {"$M", info.Body, info.BodyUtf8},
  };
  std::string text = convert(tmpl);
  for (const auto& v : variables) {
    // A field the template does not name is neither converted nor counted.
    if (text.find(v.name) == std::string::npos) continue;
    ReplaceAll(text, v.name, FormEncode(field(v.sjis, v.utf8)));
  }
  return text;
}

std::string PostNotesText(const PostInfo& info, size_t references, size_t broken) {
  std::string notes = info.Notes;
  const auto add = [&notes](const std::string& note) { notes += (notes.empty() ? "" : "。") + note; };
  if (references > 0)
    add("掲示板の文字コードにない " + std::to_string(references) + " 文字を &#番号; の形で送りました");
  if (broken > 0) add("Shift_JIS の文字でないバイト " + std::to_string(broken) + " 個を置換文字 (U+FFFD) にして送りました");
  return notes.empty() ? notes : " (" + notes + ")";
}

std::string PostUserAgent(const std::string& hostVersion) {
  return "Becky! ver. " + hostVersion + " / Qarn " + kReleaseText;
}

void SplitProxyText(const std::string& proxy, std::string& host, std::string& port) {
  const auto colon = proxy.find(':');
  if (colon == std::string::npos) {
    host.clear();
    port.clear();
    return;
  }
  host = proxy.substr(0, colon);
  port = proxy.substr(colon + 1);
}

TPostDefinition ReadPostDefinition(const std::string& folderDirectory, bool reply) {
  TPostDefinition def;
  def.Key = reply ? "F" : "P";
  TBBS bbs(folderDirectory, false);
  const auto items = SplitCommaText(bbs.ReadRaw(TBBS::kHeadersSection, def.Key));
  if (items.size() < 3) return def;
  def.Usable = true;
  def.Script = items[1] == kScriptPostSelector;
  if (items[1] == "$C") {
    def.Address = bbs.GetString(TBBS::sURL);
  } else {
    def.Address = bbs.GetString(TBBS::sUPURL);
    if (def.Address.empty()) def.Address = bbs.GetString(TBBS::sURL);
  }
  def.Template = items[2];
  def.Charset = bbs.GetString(TBBS::sCHARSET);
  def.AnswerTexts = AnswerTextsFromItems(items);
  return def;
}

std::shared_ptr<std::stringstream> StartPost(const std::string& folderDirectory, const PostInfo& info) {
  TPostDefinition def;
  try {
    def = ReadPostDefinition(folderDirectory, !info.RefNumber.empty());
  } catch (const std::exception& e) {
    ReportFailure(info, folderDirectory, "", std::string("掲示板設定を読めません: ") + e.what());
    return std::make_shared<std::stringstream>();
  }
  if (!def.Usable) {
    // The host has already given the message away: say so, and keep it.
    ReportFailure(info, folderDirectory, "",
                  "投稿定義 (CMT_headders の " + def.Key + ") がありません。一度受信してから送信してください");
    return std::make_shared<std::stringstream>();
  }
  if (def.Script) {
    StartScriptPost(folderDirectory, info, def.Charset);
    return std::make_shared<std::stringstream>();
  }
  try {
    TDrvPostThread drv(def.Address, def.Template, info, folderDirectory, def.Charset);
    drv.LookFor(def.AnswerTexts);
    return drv.Start();
  } catch (const std::exception& e) {
    // One post that cannot even be prepared must not take the others, or the message, with it.
    ReportFailure(info, folderDirectory, def.Address, std::string("内部エラー: ") + e.what());
    return std::make_shared<std::stringstream>();
  }
}

TDrvPostThread::TDrvPostThread(std::string address, std::string tmpl, PostInfo info, std::string folderDirectory,
                               std::string charset)
    : address_(std::move(address)),
      template_(std::move(tmpl)),
      info_(std::move(info)),
      folderDirectory_(std::move(folderDirectory)),
      charset_(std::move(charset)) {}

std::shared_ptr<std::stringstream> TDrvPostThread::Start() {
  auto job = std::make_unique<TPostJob>();
  job->Info = info_;
  job->FolderDirectory = folderDirectory_;
  job->Address = address_;
  job->Request = std::make_shared<std::stringstream>(std::ios::in | std::ios::out | std::ios::binary);
  job->Response = std::make_shared<std::stringstream>(std::ios::in | std::ios::out | std::ios::binary);
  if (!ClientSocketFactory) {
    ReportFailure(info_, folderDirectory_, address_, "通信機能を使えません");
    return job->Response;
  }
  job->Client = std::make_unique<THttpCli>(ClientSocketFactory());
  job->Template = template_;
  job->Charset = charset_;
  job->AnswerTexts = answerTexts_;
  THttpCli& client = *job->Client;
  const TPostSettings settings = PostSettings ? PostSettings() : TPostSettings();
  client.Agent = PostUserAgent(settings.HostVersion);
  client.Reference = address_;
  client.URL = address_;
  client.SendStream = job->Request.get();
  client.RcvdStream = job->Response.get();
  client.RcvdLimit = 1 << 20;  // the answer is judged by its first megabyte
  // A per-protocol list ("http=p:8080;https=q:8443") gives each scheme its own proxy.
  std::string proxyHost, proxyPort;
  SplitProxyText(ProxyForScheme(settings.Proxy, "http"), proxyHost, proxyPort);
  client.Proxy = proxyHost;
  if (!proxyHost.empty()) client.ProxyPort = proxyPort;
  SplitProxyText(ProxyForScheme(settings.Proxy, "https"), proxyHost, proxyPort);
  client.HttpsProxy = proxyHost;
  if (!proxyHost.empty()) client.HttpsProxyPort = proxyPort;
  ShowStatusOnMainWindow("送信中: " + info_.Subject + "/" + info_.FromName);
  // The form (three times the size of a long body, once encoded) is built on the post thread, not
  // here on the host's user-interface thread; the thread then has the request started here.
  auto response = job->Response;
  TPOSTThread::Create(std::move(job));
  return response;
}

TPostJob::TPostJob() {
  std::lock_guard<std::mutex> lock(g_jobsLock);
  g_jobs.insert(this);
}

TPostJob::~TPostJob() {
  std::lock_guard<std::mutex> lock(g_jobsLock);
  g_jobs.erase(this);
}

void TPOSTThread::Create(std::unique_ptr<TPostJob> job) {
  TPostJob* raw = job.release();
  std::function<void()> body = [raw] {
    std::unique_ptr<TPostJob> owned(raw);
    Run(*owned);
    try {
      ReleaseOnOwnerThread(std::move(owned));
    } catch (...) {
    }
  };
  try {
    StartThread(std::move(body));
  } catch (...) {
    // No thread could be made: the post fails here, on the owning thread.
    std::unique_ptr<TPostJob> back(raw);
    ReportFailure(back->Info, back->FolderDirectory, back->Address, "送信スレッドを作れません");
  }
}

void TPOSTThread::Run(TPostJob& job) {
  THttpCli& client = *job.Client;
  std::shared_ptr<TCookieJar> jar;
  try {
    charsets::TBoardCharset set;
    if (!BoardCharsetByName(job.Charset, set)) {
      ReportFailure(job.Info, job.FolderDirectory, job.Address,
                    "送信時の文字コード「" + job.Charset + "」は使えません (S-JIS, EUC, UTF-8 のどれか)");
      return;
    }
    jar = UseCookieJar(job);
    size_t references = 0, broken = 0;
    const std::string body = FillPostTemplate(job.Template, job.Info, set, references, broken);
    job.Request->write(body.data(), static_cast<std::streamsize>(body.size()));
    job.Request->seekg(0);
    if (!StartOnOwnerThread(job)) return;
    client.WaitRequestDone(PostIdleTimeoutMs, PostTimeLimitMs);
    // A header-less page is a response; no status at all is not.
    if (client.StatusCode == 0 && client.ContentType != "text/html") {
      ReportFailure(job.Info, job.FolderDirectory, job.Address, RequestFailureReason(client));
      return;
    }
    FinishByAnswer(job, *jar, set, PostNotesText(job.Info, references, broken));
  } catch (const EHttpException&) {
    try {
      ReportFailure(job.Info, job.FolderDirectory, job.Address, RequestFailureReason(client));
    } catch (...) {
    }
  } catch (const std::exception& e) {
    try {
      ReportFailure(job.Info, job.FolderDirectory, job.Address, std::string("内部エラー: ") + e.what());
    } catch (...) {
    }
  } catch (...) {
  }
  if (jar) {
    std::string error;
    if (!jar->Save(std::time(nullptr), error))
      ShowStatusOnMainWindow("クッキーファイル " + job.FolderDirectory + kCookieFileName + " を書けません: " + error);
  }
}

void TPOSTThread::FinishByAnswer(TPostJob& job, TCookieJar& jar, charsets::TBoardCharset set,
                                 const std::string& notes) {
  THttpCli& client = *job.Client;
  const auto answer = [&] {
    TBoardAnswer a;
    a.Status = client.StatusCode;
    a.ContentType = client.ContentType;
    a.Body = job.Response->str();
    return a;
  };
  const charsets::TCp932Table& table = platform::Cp932Table();
  TBoardAnswer first = answer();
  TPostJudgement judged = JudgeBoardAnswer(table, job.AnswerTexts, first, set, false);
  if (judged.Outcome == TPostOutcome::PostAgain) {
    // The same form to the post address (not where a relocation led), with the cookies the
    // confirmation page set; its answer is judged once more, and never leads to a third request.
    job.Response->str("");
    job.Response->clear();
    job.Request->clear();
    job.Request->seekg(0);
    client.Cookie = jar.CookieHeader(ParseURL(client.URL), std::time(nullptr));
    if (!StartOnOwnerThread(job)) return;
    client.WaitRequestDone(PostIdleTimeoutMs, PostTimeLimitMs);
    if (client.StatusCode == 0 && client.ContentType != "text/html") {
      ReportFailure(job.Info, job.FolderDirectory, job.Address, RequestFailureReason(client));
      return;
    }
    judged = JudgeBoardAnswer(table, job.AnswerTexts, answer(), set, true);
  }
  if (judged.Outcome == TPostOutcome::Posted) {
    ShowStatusOnMainWindow("送信終了 " + std::to_string(client.StatusCode) + notes);
    return;
  }
  const std::string kept = KeepUnsentPost(job.FolderDirectory, job.Info, job.Address, judged.Reason);
  const std::string answerIn = KeepBoardAnswer(kept, answer());
  ShowStatusOnMainWindow(PostOutcomeText(judged.Outcome, job.Info, judged.Reason, kept, answerIn));
}

std::shared_ptr<TCookieJar> TPOSTThread::UseCookieJar(TPostJob& job) {
  THttpCli& client = *job.Client;
  auto jar = CookieJarFor(job.FolderDirectory);
  const std::string note = jar->Load(std::time(nullptr));  // the first post of the folder reads the file
  if (!note.empty()) ShowStatusOnMainWindow(note);
  // The request has not started: these are set before the owning thread runs it. There, each
  // leg sends what the jar holds for its address, and what an answer sets goes into the jar.
  client.Cookie = jar->CookieHeader(ParseURL(client.URL), std::time(nullptr));
  client.OnCookie = [jar](THttpCli& c, const std::string& value) { jar->SetCookie(c.Target(), value, std::time(nullptr)); };
  client.OnLocationChange = [jar](THttpCli& c) { c.Cookie = jar->CookieHeader(c.Target(), std::time(nullptr)); };
  return jar;
}

std::string RequestFailureReason(THttpCli& client) {
  std::string reason = RequestEndReason(client);
  // The server answered the post itself with a relocation, and what failed was the page it
  // pointed to: the BBS may well have taken the post (or only sent it elsewhere, to an address
  // that cannot be reached). The post is kept all the same; the user should look before sending
  // it again, or it may appear twice.
  if (client.RelocationCount > 0)
    reason += "。投稿への応答は転送で、失敗したのは転送先です。掲示板が投稿を受け付けたかもしれないので、"
              "送り直す前に掲示板を確かめてください";
  return reason;
}

std::string RequestEndReason(THttpCli& client) {
  switch (client.Failure) {
    case THttpFailure::Lookup:
      return "接続先のホスト名を解決できません (" + client.ReasonPhrase + ")";
    case THttpFailure::Connect:
      return "接続できません (" + client.ReasonPhrase + ")";
    case THttpFailure::TooManyRelocations:
      return "転送先への移動が多すぎます (最後の応答 " + std::to_string(client.StatusCode) + ")";
    case THttpFailure::Aborted:
      return kAbortedReason;
    case THttpFailure::TimedOut:
      return "サーバーからの応答が途絶えました (" + std::to_string(PostIdleTimeoutMs / 1000) + "秒)";
    case THttpFailure::TooLong:
      return "送信が時間内に終わりませんでした (" + DurationText(PostTimeLimitMs) + ")";
    case THttpFailure::NotHttp:
      return "サーバーの応答が HTTP ではありません (最初の行: " +
             PrintableExcerpt(client.RcvdHeader.empty() ? std::string() : client.RcvdHeader.front()) + ")";
    case THttpFailure::HeaderTooLong:
      return "サーバーの応答ヘッダーが " + std::to_string(kMaxResponseHeader / 1024) + "KB を超えました";
    case THttpFailure::Scheme:
      return "http と https 以外のアドレスには送信できません (" + PrintableExcerpt(client.Target().Proto, 20) + "://)";
    case THttpFailure::Tls:
      return TlsFailureReason(PrintableExcerpt(client.FailedHost, 100), client.TlsFailure);
    case THttpFailure::Tunnel: {
      const std::string proxy = "プロキシ " + PrintableExcerpt(client.FailedHost, 100);
      if (client.StatusCode == 0)
        return proxy + " が https のためのトンネル (CONNECT) に正しく応答しません (" + client.ReasonPhrase + ")";
      std::string reason = proxy + " が https のためのトンネル (CONNECT) を断りました: " +
                           std::to_string(client.StatusCode) + " " + PrintableExcerpt(client.ReasonPhrase, 60);
      if (client.StatusCode == 407) reason += "。Qarn はプロキシの認証に対応していません";
      return reason;
    }
    case THttpFailure::None:
      break;
  }
  if (client.StatusCode == 0) return "サーバーから応答がありません";
  return "サーバーの応答 " + std::to_string(client.StatusCode) + " " + client.ReasonPhrase;
}

std::string TlsFailureReason(const std::string& host, const TTlsFailure& failure) {
  const std::string detail = failure.Detail.empty() ? std::string() : " (" + PrintableExcerpt(failure.Detail, 60) + ")";
  const std::string certificate = host + " のサーバー証明書を信頼できません: ";
  switch (failure.Kind) {
    case TTlsFailureKind::UntrustedIssuer:
      return certificate + "発行元 (認証局) が信頼されていません" + detail;
    case TTlsFailureKind::NameMismatch:
      return certificate + "証明書の名前がホスト名と一致しません" + detail;
    case TTlsFailureKind::Expired:
      return certificate + "証明書の有効期限が切れています (またはまだ有効になっていません)" + detail;
    case TTlsFailureKind::Revoked:
      return certificate + "証明書は失効しています" + detail;
    case TTlsFailureKind::Certificate:
      return certificate + "証明書を検証できません" + detail;
    case TTlsFailureKind::NotTls:
      return host + " は TLS で応答しません (https のポートではないようです)";
    case TTlsFailureKind::Unavailable:
      return "このシステムでは https (TLS 1.2 以上) を使えません" + detail;
    case TTlsFailureKind::OldProtocol:
      return host + " は TLS 1.2 より古い方式" + detail + " でしか接続できません。古い方式は安全でないため使いません";
    case TTlsFailureKind::Protocol:
      return host + " との TLS 通信が途中で壊れました" + detail;
    case TTlsFailureKind::Handshake:
    case TTlsFailureKind::None:
      break;
  }
  return host + " と TLS で接続できません" + detail;
}

std::string ProxyForScheme(const std::string& proxy, const std::string& scheme) {
  if (proxy.find('=') == std::string::npos) return proxy;  // one proxy for every scheme
  size_t at = 0;
  while (at <= proxy.size()) {
    size_t end = proxy.find(';', at);
    if (end == std::string::npos) end = proxy.size();
    std::string entry = proxy.substr(at, end - at);
    const size_t first = entry.find_first_not_of(" \t");
    const size_t last = entry.find_last_not_of(" \t");
    entry = first == std::string::npos ? std::string() : entry.substr(first, last - first + 1);
    const size_t eq = entry.find('=');
    if (eq != std::string::npos) {
      if (LowerAscii(entry.substr(0, eq)) == scheme) {
        std::string value = entry.substr(eq + 1);
        const size_t sep = value.find("://");
        if (sep != std::string::npos) value = value.substr(sep + 3);
        while (!value.empty() && value.back() == '/') value.pop_back();
        return value;
      }
    }
    at = end + 1;
  }
  return "";  // the list names no proxy for this scheme: it goes direct
}

std::string PostFailureText(const PostInfo& info, const std::string& reason, const std::string& keptIn) {
  std::string text = "送信失敗: " + info.Subject + "/" + info.FromName + " [" + reason + "] ";
  if (keptIn.empty()) return text + "未送信の投稿を保存できませんでした";
  const auto slash = keptIn.find_last_of("\\/");
  const std::string name = slash == std::string::npos ? keptIn : keptIn.substr(slash + 1);
  return text + "未送信の投稿は掲示板フォルダの " + name + " に保存しました";
}

std::string KeepUnsentPost(const std::string& folderDirectory, const PostInfo& info, const std::string& address,
                           const std::string& reason) {
  try {
    const std::string stamp = LocalTimeStamp();
    const std::string text = UnsentPostText(info, address, reason);
    static std::mutex nameLock;  // two posts failing in one second get two names
    std::lock_guard<std::mutex> lock(nameLock);
    for (int n = 1; n < 1000; ++n) {
      const std::string path = folderDirectory + "unsent_" + stamp + (n > 1 ? "_" + std::to_string(n) : "") + ".txt";
      if (platform::FileExists(path)) continue;
      platform::WriteFileAtomic(path, text);
      return path;
    }
  } catch (...) {
  }
  return "";
}

size_t RunningPostCount() {
  std::lock_guard<std::mutex> lock(g_jobsLock);
  return g_jobs.size();
}

void AbortRunningPosts(unsigned timeoutMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    {
      std::lock_guard<std::mutex> lock(g_jobsLock);
      if (g_jobs.empty()) return;
      // A thread that starts its request late is caught on a later round.
      for (TPostJob* job : g_jobs) {
        job->Cancelled = true;  // a request not started yet never starts
        if (job->Client) job->Client->Abort();
      }
    }
    if (!ThreadMessagePump || std::chrono::steady_clock::now() >= deadline) return;
    ThreadMessagePump(20);
  }
}
