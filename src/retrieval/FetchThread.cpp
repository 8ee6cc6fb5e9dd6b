#include "retrieval/FetchThread.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <condition_variable>
#include <cstring>
#include <list>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <thread>

#include "common/ShiftJis.h"
#include "common/Text.h"
#include "config/BbsSettings.h"
#include "platform/Platform.h"
#include "platform/Threads.h"
#include "retrieval/ArticleConversion.h"

namespace {

// Running fetches and spool jobs. Each runs on a thread of StartThread's (which, in the library,
// keeps the library loaded until the thread has ended), so a thread that is still running when
// the plug-in stops can finish without its code being pulled away.
class WorkerRegistry {
 public:
  struct Worker {
    std::atomic<bool> terminated{false};
    bool finished = false;
  };

  static WorkerRegistry& Get() {
    static WorkerRegistry* registry = new WorkerRegistry();  // never destroyed: threads may end late
    return *registry;
  }

  template <typename Body>
  void Start(Body body) {
    std::lock_guard<std::mutex> g(lock_);
    ReapLocked();
    workers_.emplace_back();
    Worker* w = &workers_.back();
    try {
      StartThread([this, w, body]() mutable {
        body(w->terminated);
        std::lock_guard<std::mutex> g2(lock_);
        w->finished = true;
        changed_.notify_all();
      });
    } catch (...) {
      workers_.pop_back();
      throw;
    }
  }

  bool TerminateAll(int timeoutMs) {
    std::unique_lock<std::mutex> g(lock_);
    for (Worker& w : workers_) w.terminated = true;
    const bool allDone = changed_.wait_for(g, std::chrono::milliseconds(timeoutMs), [this] {
      for (const Worker& w : workers_)
        if (!w.finished) return false;
      return true;
    });
    ReapLocked();
    return allDone;
  }

  size_t Running() {
    std::lock_guard<std::mutex> g(lock_);
    size_t n = 0;
    for (const Worker& w : workers_)
      if (!w.finished) ++n;
    return n;
  }

 private:
  void ReapLocked() {
    for (auto it = workers_.begin(); it != workers_.end();) {
      if (it->finished) {
        it = workers_.erase(it);
      } else {
        ++it;
      }
    }
  }

  std::mutex lock_;
  std::condition_variable changed_;
  std::list<Worker> workers_;
};

// Flag mode's sink: the caller's list and flag.
class FlagSink : public TRetrievalSink {
 public:
  FlagSink(std::vector<std::string>* list, std::atomic<bool>* flag, std::function<bool(std::string_view)> alreadyKept)
      : list_(list), flag_(flag), alreadyKept_(std::move(alreadyKept)) {}
  bool Holds(std::string_view message) override { return alreadyKept_ && alreadyKept_(message); }
  bool Append(const TMessageList& messages) override {
    if (list_)
      for (std::string_view m : messages) list_->emplace_back(m);
    return true;
  }
  void Complete() override {
    if (flag_) *flag_ = false;
  }

 private:
  std::vector<std::string>* list_;
  std::atomic<bool>* flag_;
  std::function<bool(std::string_view)> alreadyKept_;
};

void Show(const TRetrievalEnv& env, const std::string& text) {
  try {
    if (env.ShowStatus) env.ShowStatus(text);
  } catch (...) {
  }
}

std::string ReadLib(const std::string& folderPath) {
  TBBS bbs(folderPath, false);
  std::string lib = bbs.GetString(TBBS::sLIB);
  bbs.Flush();  // a default the read filled in is written now, before the script runs
  return lib;
}

// Opened anew after the script ran, so whatever the script wrote into the file is kept; written
// only when the value changed.
void StoreProxy(const std::string& folderPath, const std::string& proxy) {
  TBBS bbs(folderPath, false);
  bbs.SetString(TBBS::sPROXY, proxy);
  bbs.Flush();
}

// Article files are renamed before they are read (see FetchThread.h). The suffix gives the
// name's short form (8.3) the extension "TAK", so "*.cm$" finds neither form.
const char kTakenSuffix[] = ".taken";
const char kDeliveredSuffix[] = ".done";  // the mark beside a taken file that is delivered
constexpr int kTakenNameAttempts = 100;

bool EndsWithIgnoringCase(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && sjis::SameIgnoringCase(text.substr(text.size() - end.size()), end);
}

// Whether a name is one TakeArticleFile gives: "<article file name>.taken" or
// "<article file name>.<n>.taken". An article file's name holds ".cm$" (the pattern finds it
// through the short name too, where it is only the start of the extension).
bool IsTakenName(const std::string& name) {
  if (!EndsWithIgnoringCase(name, kTakenSuffix)) return false;
  const std::string lower = LowerAscii(name);
  const size_t at = lower.find(".cm$");
  return at != std::string::npos && at + 4 + (sizeof kTakenSuffix - 1) <= lower.size();
}

// The system's file functions for Shift_JIS names take paths of fewer than 260 bytes.
constexpr size_t kLongestPath = 259;

// Article files set aside for good (see FetchThread.h) are renamed "<name>.failed": the short
// name's extension becomes "FAI", so "*.cm$" finds it neither way.
const char kFailedSuffix[] = ".failed";

// Files that failed for a lasting reason and could not be renamed, per folder, for as long as
// the plug-in is loaded. A file is known by its name, size and last write: a new file a script
// writes under the same name is read as usual.
class TUnrenamedFailures {
 public:
  static TUnrenamedFailures& Get() {
    static TUnrenamedFailures* failures = new TUnrenamedFailures();  // never destroyed: threads may end late
    return *failures;
  }
  bool Holds(const std::string& folder, const platform::DirEntry& file) {
    std::lock_guard<std::mutex> g(lock_);
    const auto f = folders_.find(folder);
    if (f == folders_.end()) return false;
    const auto it = f->second.find(file.name);
    return it != f->second.end() && it->second == Identity(file);
  }
  void Remember(const std::string& folder, const std::string& name, const platform::DirEntry& file) {
    std::lock_guard<std::mutex> g(lock_);
    folders_[folder][name] = Identity(file);
  }
  // Forgets the folder's files that are gone or changed; `listed` holds every article file and
  // taken file the folder has now.
  void Prune(const std::string& folder, const std::vector<platform::DirEntry>& listed) {
    std::lock_guard<std::mutex> g(lock_);
    const auto f = folders_.find(folder);
    if (f == folders_.end()) return;
    for (auto it = f->second.begin(); it != f->second.end();) {
      const bool there = std::any_of(listed.begin(), listed.end(), [&](const platform::DirEntry& e) {
        return e.name == it->first && Identity(e) == it->second;
      });
      it = there ? std::next(it) : f->second.erase(it);
    }
    if (f->second.empty()) folders_.erase(f);
  }

 private:
  using TIdentity = std::pair<uint64_t, int64_t>;
  static TIdentity Identity(const platform::DirEntry& e) { return {e.size, e.writeTime}; }
  std::mutex lock_;
  std::map<std::string, std::map<std::string, TIdentity>> folders_;
};

// Takes the article file `name` of the folder under the first free name of Qarn's own. A name
// whose mark is still there (it could not be removed) is passed over: a file taken under it and
// left behind would count as delivered. A name too long to grow by the suffix is taken under a
// short one ("~2.cm$.taken").
platform::TTakeOutcome TakeArticleFile(const std::string& folderPath, const std::string& name, std::string& takenName) {
  platform::TTakeOutcome outcome = platform::TTakeOutcome::kNameInUse;
  for (int attempt = 1; attempt <= kTakenNameAttempts && outcome == platform::TTakeOutcome::kNameInUse; ++attempt) {
    const std::string n = std::to_string(attempt);
    takenName = attempt == 1 ? name + kTakenSuffix : name + "." + n + kTakenSuffix;
    if ((folderPath + takenName + kDeliveredSuffix).size() > kLongestPath) takenName = "~" + n + ".cm$" + kTakenSuffix;
    if (platform::FileExists(folderPath + takenName + kDeliveredSuffix)) continue;
    outcome = platform::TakeFile(folderPath + name, folderPath + takenName);
  }
  return outcome;
}

// Sets aside the file `name` of the folder (listed as `file`), which failed for a lasting reason
// (`why`): it is renamed "<base>.failed", or the first free "<base>.<n>.failed" (a short
// "~<n>.cm$.failed" where the name would be too long), or remembered where it cannot be renamed.
// `giveNameBack`, when given, is tried before it is remembered, and says whether the file has its
// name `base` again. One notice names it.
void SetAsideFailedFile(const std::string& folderPath, const platform::DirEntry& file, const std::string& name,
                        const std::string& base, const std::string& why, const std::function<bool()>& giveNameBack,
                        std::vector<std::string>& notices) {
  std::string refusal;
  for (int attempt = 1; attempt <= kTakenNameAttempts && refusal.empty(); ++attempt) {
    const std::string n = std::to_string(attempt);
    std::string failedName = attempt == 1 ? base + kFailedSuffix : base + "." + n + kFailedSuffix;
    if ((folderPath + failedName).size() > kLongestPath) failedName = "~" + n + ".cm$" + kFailedSuffix;
    try {
      switch (platform::RenameFile(folderPath + name, folderPath + failedName)) {
        case platform::TRenameOutcome::kRenamed:
          notices.push_back("この記事ファイルは何度読んでも変換できないため、名前を " + failedName +
                            " に変えました。次の受信からは読みません: " + why);
          return;
        case platform::TRenameOutcome::kMissing:
          notices.push_back(why);  // taken away meanwhile: nothing left to set aside
          return;
        case platform::TRenameOutcome::kNameInUse:
          break;
      }
    } catch (const platform::FileError& e) {
      refusal = e.what();
    }
  }
  if (refusal.empty()) refusal = "名前 (" + base + kFailedSuffix + " など) がすべて使われています";
  const std::string nameNow = giveNameBack && giveNameBack() ? base : name;
  TUnrenamedFailures::Get().Remember(folderPath, nameNow, file);
  notices.push_back("この記事ファイルは何度読んでも変換できませんが、名前を変えられません。この後の受信では読まずに飛ばします: " +
                    why + " (" + refusal + ")");
}

// The notices of a failed conversion as one reason.
std::string JoinedNotices(const std::vector<std::string>& said) {
  std::string joined;
  for (const std::string& text : said) {
    if (text.empty()) continue;
    if (!joined.empty()) joined += " ";
    joined += text;
  }
  return joined;
}

// Converts the taken file `takenName` of the folder and hands its messages to the sink; the file
// goes once they are kept. `originalName` is the name it had before this fetch took it, or ""
// for a taken file found at the start of the fetch: those messages may be kept already (the
// fetch that took it ended before removing it), and only those the sink does not hold are
// handed over. A file whose messages are not kept gets its name back where it can, so the next
// fetch finds it as if it had never been touched.
// `file` is the file as the folder was listed (its size and last write stay with it through renames).
void DeliverTakenFile(TRetrievalSink& sink, const TRetrievalEnv& env, const std::string& folderPath,
                      const platform::DirEntry& file, const std::string& takenName, const std::string& originalName,
                      const std::atomic<bool>& terminated, std::vector<std::string>& notices) {
  const std::string path = folderPath + takenName;
  const std::string mark = path + kDeliveredSuffix;
  const bool leftOver = originalName.empty();
  if (leftOver && platform::FileExists(mark)) {
    // Delivered by an earlier fetch, which could not remove it.
    if (platform::RemoveFile(path))
      platform::RemoveFile(mark);
    else
      notices.push_back("取り込み済みの記事ファイル " + takenName +
                        " をまだ削除できません (その記事は二度と取り込みません)");
    return;
  }
  const auto giveNameBack = [&] {
    if (leftOver) return false;
    try {
      return platform::TakeFile(path, folderPath + originalName) == platform::TTakeOutcome::kTaken;
    } catch (const std::exception&) {
      // It keeps the taken name: the next fetch finds it as a taken file and delivers it then.
      return false;
    }
  };

  // The messages go to the sink as they are made when it takes them so (a file of any size is
  // then never held whole), else all at once at the end; either way all of them or none.
  std::unique_ptr<TFileDelivery> delivery;
  TMessageList collected;
  std::optional<std::string> deliveryFailed;  // why the sink refused a message
  const auto onMessage = [&](std::string_view m) {
    // A stop does not wait for the rest of a long file: it stays, and nothing of it is kept.
    if (terminated) throw std::runtime_error("受信を中止したため、記事ファイルを次の受信まで残しました");
    // A taken file found at the start: only what the sink does not hold yet.
    if (leftOver && sink.Holds(m)) return;
    if (!delivery) return collected.Add(m);
    try {
      delivery->Add(m);
    } catch (const std::exception& e) {
      deliveryFailed = e.what();
      throw;
    }
  };
  TConvertedArticles converted;
  std::vector<std::string> said;  // what the conversion had to say
  try {
    delivery = sink.BeginFile(SIZE_MAX);
    if (env.StreamArticleFile) {
      converted = env.StreamArticleFile(path, said, onMessage);
    } else if (env.ConvertArticleFile) {
      converted = env.ConvertArticleFile(path, said);
      for (std::string_view m : converted.Messages) onMessage(m);
      converted.Messages = TMessageList();
    }
  } catch (const std::exception& e) {
    if (!deliveryFailed) said.push_back(e.what());
  }
  if (!converted.Converted && converted.Lasting && !deliveryFailed) {
    delivery.reset();
    const std::string base = leftOver ? takenName.substr(0, takenName.size() - (sizeof kTakenSuffix - 1)) : originalName;
    SetAsideFailedFile(folderPath, file, takenName, base, JoinedNotices(said),
                       leftOver ? std::function<bool()>() : std::function<bool()>(giveNameBack), notices);
    return;
  }
  notices.insert(notices.end(), said.begin(), said.end());
  if (!converted.Converted && !deliveryFailed) {  // not read: nothing of it delivered
    delivery.reset();
    giveNameBack();
    return;
  }
  // The file goes only once its messages are safe: a sink that cannot keep them (a full disk
  // under the spool) leaves it for the next fetch, which converts it again.
  bool kept = !deliveryFailed;
  if (deliveryFailed) notices.push_back(*deliveryFailed);
  try {
    if (kept) kept = delivery ? delivery->Commit() : collected.empty() || sink.Append(collected);
  } catch (const std::exception& e) {
    kept = false;
    notices.push_back(e.what());
  }
  delivery.reset();
  if (!kept) {
    notices.push_back("記事を保存できないため、記事ファイルを次の受信まで残しました");
    giveNameBack();
    return;
  }
  if (platform::RemoveFile(path)) return;
  // Held open by another program, or write-protected: the mark keeps its messages from being
  // delivered again until it can go.
  try {
    platform::WriteFileAtomic(mark, std::string());
    notices.push_back("記事は取り込みましたが、記事ファイル " + takenName +
                      " を削除できません。同じ記事を次の受信で取り込むことはありません");
  } catch (const std::exception& e) {
    notices.push_back("記事は取り込みましたが、記事ファイル " + takenName + " を削除できず、取り込み済みの印 " +
                      takenName + kDeliveredSuffix + " も書けません。次の受信で同じ記事をもう一度取り込むことがあります: " +
                      e.what());
  }
}

// What a fetch did, for its closing line.
struct TFetchTally {
  std::atomic<int> Folders{0};   // folders read
  std::atomic<int> Failures{0};  // texts that told of something not done
  std::atomic<int> Shown{0};     // status texts shown
};

void ProcessFolder(TRetrievalSink& sink, const std::string& entry, const TRetrievalEnv& env,
                   const std::atomic<bool>& terminated, size_t position, size_t count, TFetchTally& tally) {
  const std::string folderPath = env.DataFolder + entry;
  const std::string prefix = TPluginThread::StatusPrefix(entry);
  const TFolderClaim claim(folderPath, terminated, !env.PassOverBusyFolders);
  if (!claim.Held()) {
    if (claim.PassedOver())
      Show(env, prefix + "このフォルダのスクリプトは、前の受信か投稿のためにまだ動いています。このフォルダの記事は、それが終わった後の受信で届きます。");
    return;
  }
  ++tally.Folders;
  const auto fail = [&](const std::string& text) {
    ++tally.Failures;
    Show(env, text);
  };

  std::string lib;
  try {
    lib = ReadLib(folderPath);
  } catch (const std::exception& e) {
    fail(prefix + "設定ファイルを読めません: " + e.what());
  }
  const std::string commandLine = lib.empty() ? std::string() : TPluginThread::ScriptCommandLine(env.Settings, lib);
  // A folder with no script chosen yet ("(AUTO)", the value before the first choice) or none
  // wanted (empty) runs none, and that is no failure.
  if (env.RunScript && !lib.empty() && lib != "(AUTO)" && commandLine.empty()) {
    fail(prefix + "スクリプトを起動できません: " + env.Settings.PluginFolder + "\\cm_" + lib +
                  ".pl (.rb, .exe) (スクリプトがありません)");
  } else if (!commandLine.empty() && env.RunScript) {
    Show(env, prefix + "(" + std::to_string(position) + "/" + std::to_string(count) + ") 読み込み中…");
    TScriptStatusLine status(prefix);
    const unsigned limitSeconds = env.Settings.ScriptTimeLimitSeconds;
    const TScriptOutcome outcome = env.RunScript(
        folderPath, commandLine,
        [&](const char* data, size_t length) {
          const std::string text = status.Feed(data, length);
          if (!text.empty()) Show(env, text);
        },
        [&] { return terminated.load(); }, limitSeconds * 1000);
    if (outcome.How == TScriptOutcome::notStarted)
      fail(prefix + "スクリプトを起動できません: " + commandLine + " (" + outcome.Why + ")");
    else if (outcome.How == TScriptOutcome::timedOut)
      fail(prefix + "スクリプトが制限時間 (" + std::to_string(limitSeconds) +
                    " 秒) を過ぎたので、スクリプトとそれが起動したプログラムを終了しました。");
  }
  try {
    StoreProxy(folderPath, env.Settings.Proxy);
  } catch (const std::exception& e) {
    fail(prefix + "設定ファイルに書き込めません: " + e.what());
  }

  TUnrenamedFailures& unrenamed = TUnrenamedFailures::Get();
  // A file set aside that could not be renamed: a word each time, no more.
  const auto passedOver = [&](const platform::DirEntry& file) {
    if (!unrenamed.Holds(folderPath, file)) return false;
    Show(env, prefix + file.name + ": 変換できない記事ファイルなので、読まずに飛ばしました");
    return true;
  };

  // Files taken by an earlier fetch that did not finish with them come first: their names are
  // not free for the files taken now.
  std::vector<platform::DirEntry> listed = platform::ListDirectory(folderPath + "*" + kTakenSuffix);
  for (const platform::DirEntry& file : listed) {
    if (terminated) break;
    if (file.isDirectory || !IsTakenName(file.name) || passedOver(file)) continue;
    std::vector<std::string> notices;
    try {
      DeliverTakenFile(sink, env, folderPath, file, file.name, std::string(), terminated, notices);
    } catch (const std::exception& e) {
      notices.push_back(e.what());
    }
    for (const std::string& notice : notices)
      if (!notice.empty()) fail(prefix + file.name + ": " + notice);
  }

  const std::vector<platform::DirEntry> articleFiles = platform::ListDirectory(folderPath + "*.cm$");
  listed.insert(listed.end(), articleFiles.begin(), articleFiles.end());
  unrenamed.Prune(folderPath, listed);
  for (const platform::DirEntry& file : articleFiles) {
    if (terminated) break;
    if (file.isDirectory || passedOver(file)) continue;
    std::vector<std::string> notices;
    try {
      std::string takenName;
      platform::TTakeOutcome outcome;
      try {
        outcome = TakeArticleFile(folderPath, file.name, takenName);
      } catch (const platform::FileError& e) {
        // Not even opened (access to it denied): it keeps its name until it is set aside.
        if (!e.Lasting()) throw;
        SetAsideFailedFile(folderPath, file, file.name, file.name, e.what(), nullptr, notices);
        outcome = platform::TTakeOutcome::kMissing;  // nothing more to do with it
      }
      switch (outcome) {
        case platform::TTakeOutcome::kTaken:
          DeliverTakenFile(sink, env, folderPath, file, takenName, file.name, terminated, notices);
          break;
        case platform::TTakeOutcome::kMissing:
          break;  // taken away meanwhile: nothing of it to deliver
        case platform::TTakeOutcome::kBeingWritten:
          notices.push_back("ほかのプログラムが書き込み中のため、記事ファイルを次の受信まで残しました");
          break;
        case platform::TTakeOutcome::kInUse:
          notices.push_back("ほかのプログラムが使用中のため、記事ファイルを次の受信まで残しました");
          break;
        case platform::TTakeOutcome::kNameInUse:
          notices.push_back("取り込み用の名前 (" + file.name + kTakenSuffix +
                            " など) がすべて使われているため、記事ファイルを次の受信まで残しました");
          break;
      }
    } catch (const std::exception& e) {
      notices.push_back(e.what());
    }
    for (const std::string& notice : notices)
      if (!notice.empty()) fail(prefix + file.name + ": " + notice);
  }
}

}  // namespace

TFolderClaim::TFolderClaim(const std::string& folder, const std::atomic<bool>& terminated, bool wait)
    : folder_(Key(folder)) {
  std::unique_lock<std::mutex> g(Lock());
  while (Busy().count(folder_)) {
    if (terminated) return;
    if (!wait) {
      busy_ = true;
      return;
    }
    Released().wait_for(g, std::chrono::milliseconds(100));
  }
  Busy().insert(folder_);
  held_ = true;
}

TFolderClaim::~TFolderClaim() {
  if (!held_) return;
  std::lock_guard<std::mutex> g(Lock());
  Busy().erase(folder_);
  Released().notify_all();
}

std::string TFolderClaim::Key(std::string folder) {
  for (char& c : folder)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return folder;
}

std::mutex& TFolderClaim::Lock() {
  static std::mutex* lock = new std::mutex();
  return *lock;
}

std::condition_variable& TFolderClaim::Released() {
  static std::condition_variable* cv = new std::condition_variable();
  return *cv;
}

std::set<std::string>& TFolderClaim::Busy() {
  static std::set<std::string>* busy = new std::set<std::string>();
  return *busy;
}

namespace {

// What the fetch needs to know of a conversion, and what the user should hear of it.
TConvertedArticles Outcome(TArticleConversionResult& result, std::vector<std::string>& notices) {
  if (result.Outcome != TArticleConversionResult::acConverted || !result.SettingsSaved) notices.push_back(result.Error);
  notices.push_back(SkippedArticlesNotice(result.SkippedArticles, result.FirstSkippedTitle, result.FirstSkippedItems));
  TConvertedArticles converted;
  converted.Messages = std::move(result.Messages);
  converted.Converted = result.Outcome == TArticleConversionResult::acConverted;
  converted.Lasting = !converted.Converted && result.Lasting;
  return converted;
}

}  // namespace

TArticleConverter ArticleFileConverter(const TArticleConversionOptions& options) {
  TArticleConversionOptions keeping = options;
  keeping.KeepFile = true;
  return [keeping](const std::string& path, std::vector<std::string>& notices) {
    TArticleConversionResult result = ConvertArticleFile(path, keeping);
    return Outcome(result, notices);
  };
}

TArticleStreamer ArticleFileStreamer(const TArticleConversionOptions& options) {
  return [options](const std::string& path, std::vector<std::string>& notices,
                   const std::function<void(std::string_view)>& onMessage) {
    TArticleConversionResult result = ConvertArticleFileInPieces(path, options, onMessage);
    return Outcome(result, notices);
  };
}

std::string TScriptStatusLine::Feed(const char* data, size_t length) {
  if (!data) return {};
  bool ended = false;
  std::string last;  // the last line this read ended
  for (size_t i = 0; i < length; ++i) {
    const char c = data[i];
    if (afterCr_ && c == '\n') {
      afterCr_ = false;
      continue;
    }
    afterCr_ = c == '\r';
    if (c == '\r' || c == '\n') {
      // An empty line (a C program's "\r\n" in text mode is CR CR LF) leaves the last text shown.
      if (!line_.empty()) {
        last.swap(line_);
        line_.clear();
        ended = true;
      }
    } else {
      line_ += c;
    }
  }
  if (!line_.empty()) {
    size_t used = 0;
    return prefix_ + sjis::WholeCharacters(line_, used);
  }
  if (ended) return prefix_ + sjis::WholeCharacters(last);
  return {};
}

std::string TPluginThread::StatusPrefix(const std::string& entry) {
  // A name's double-byte characters may end in a backslash byte ("ソ", "表"): only a separator
  // separates.
  return "[" + sjis::LastComponent(entry) + "] ";
}

std::string TPluginThread::ScriptCommandLine(const TQarnSnapshot& settings, const std::string& lib) {
  const std::string base = settings.PluginFolder + "\\cm_" + lib;
  if (platform::FileExists(base + ".pl")) return "\"" + settings.Perl + "\" \"" + base + ".pl\"";
  if (platform::FileExists(base + ".rb")) return "\"" + settings.Ruby + "\" \"" + base + ".rb\"";
  if (platform::FileExists(base + ".exe")) return "\"" + base + ".exe\"";
  return {};
}

void TPluginThread::Execute(TRetrievalSink& sink, const std::vector<std::string>& folders, const TRetrievalEnv& env,
                            const std::atomic<bool>& terminated) {
  TFetchTally tally;
  std::atomic<size_t> messages{0};
  std::mutex sinkLock;  // the folders' threads hand their messages to the sink one at a time
  // The sink and the status line as the folders see them: counted, and the sink serialised.
  class CountingSink : public TRetrievalSink {
   public:
    CountingSink(TRetrievalSink& sink, std::mutex& lock, std::atomic<size_t>& count)
        : sink_(sink), lock_(lock), count_(count) {}
    bool Holds(std::string_view message) override {
      std::lock_guard<std::mutex> g(lock_);
      return sink_.Holds(message);
    }
    // A delivery is not serialised here: a sink that delivers so takes care of its own order (a
    // spool's lock), and may be asked Holds meanwhile.
    std::unique_ptr<TFileDelivery> BeginFile(size_t place) override {
      std::unique_ptr<TFileDelivery> inner;
      {
        std::lock_guard<std::mutex> g(lock_);
        inner = sink_.BeginFile(place);
      }
      if (!inner) return nullptr;
      class Counted : public TFileDelivery {
       public:
        Counted(std::unique_ptr<TFileDelivery> inner, std::atomic<size_t>& count) : inner_(std::move(inner)), count_(count) {}
        void Add(std::string_view message) override {
          inner_->Add(message);
          ++added_;
        }
        bool Commit() override {
          const bool kept = inner_->Commit();
          if (kept) count_ += added_;
          return kept;
        }

       private:
        std::unique_ptr<TFileDelivery> inner_;
        std::atomic<size_t>& count_;
        size_t added_ = 0;
      };
      return std::make_unique<Counted>(std::move(inner), count_);
    }
    bool Append(const TMessageList& messages) override { return AppendInOrder(messages, SIZE_MAX); }
    bool AppendInOrder(const TMessageList& messages, size_t place) override {
      std::lock_guard<std::mutex> g(lock_);
      const bool kept = sink_.AppendInOrder(messages, place);
      if (kept) count_ += messages.size();
      return kept;
    }
    void Complete() override {}

   private:
    TRetrievalSink& sink_;
    std::mutex& lock_;
    std::atomic<size_t>& count_;
  } counting(sink, sinkLock, messages);
  // One folder's view of it: its messages keep the folder's place in the list.
  class FolderSink : public TRetrievalSink {
   public:
    FolderSink(TRetrievalSink& sink, size_t place) : sink_(sink), place_(place) {}
    bool Holds(std::string_view message) override { return sink_.Holds(message); }
    bool Append(const TMessageList& messages) override { return sink_.AppendInOrder(messages, place_); }
    std::unique_ptr<TFileDelivery> BeginFile(size_t) override { return sink_.BeginFile(place_); }
    void Complete() override {}

   private:
    TRetrievalSink& sink_;
    size_t place_;
  };
  TRetrievalEnv folderEnv = env;
  folderEnv.ShowStatus = [&env, &tally](const std::string& text) {
    ++tally.Shown;
    Show(env, text);
  };

  std::atomic<size_t> next{0};
  const auto work = [&] {
    for (;;) {
      const size_t k = next++;
      if (k >= folders.size() || terminated) return;
      const std::string& entry = folders[k];
      try {
        FolderSink folderSink(counting, k + 1);
        ProcessFolder(folderSink, entry, folderEnv, terminated, k + 1, folders.size(), tally);
      } catch (const std::exception& e) {
        ++tally.Failures;
        folderEnv.ShowStatus(StatusPrefix(entry) + e.what());
      } catch (...) {
        ++tally.Failures;
        folderEnv.ShowStatus(StatusPrefix(entry) + "予期しないエラー");
      }
    }
  };
  // Folders run side by side, a few at a time, so one slow board does not hold up the others.
  std::vector<std::thread> helpers;
  const size_t width = std::min<size_t>(env.FolderConcurrency ? env.FolderConcurrency : 1, folders.size());
  for (size_t i = 1; i < width; ++i) {
    try {
      helpers.emplace_back(work);
    } catch (...) {
      break;  // fewer at once, then
    }
  }
  work();
  for (std::thread& t : helpers) t.join();

  // A fetch that failed somewhere, or showed nothing at all, says what it did: the status bar
  // must not keep an earlier text as if it were this fetch's.
  if (tally.Failures > 0 || tally.Shown == 0)
    Show(env, "受信を終えました: 掲示板フォルダ " + std::to_string(tally.Folders.load()) + " 個、新しいメッセージ " +
                  std::to_string(messages.load()) + " 通、失敗 " + std::to_string(tally.Failures.load()) + " 件。");
  try {
    sink.Complete();
  } catch (...) {
  }
}

void TPluginThread::CreateForSession(std::shared_ptr<TRetrievalSink> sink, std::vector<std::string> folders,
                                     TRetrievalEnv env) {
  WorkerRegistry::Get().Start(
      [sink, folders = std::move(folders), env = std::move(env)](const std::atomic<bool>& terminated) {
        try {
          Execute(*sink, folders, env, terminated);
        } catch (...) {
        }
      });
}

void TPluginThread::CreateWithFlag(std::vector<std::string>* list, std::vector<std::string> folders,
                                   TRetrievalEnv env, std::atomic<bool>* flag,
                                   std::function<bool(std::string_view message)> alreadyKept) {
  auto sink = std::make_shared<FlagSink>(list, flag, std::move(alreadyKept));
  CreateForSession(sink, std::move(folders), std::move(env));
}

void TPluginThread::RunInBackground(std::function<void()> job) {
  WorkerRegistry::Get().Start([job = std::move(job)](const std::atomic<bool>&) {
    try {
      job();
    } catch (...) {
    }
  });
}

bool TPluginThread::TerminateAll(int timeoutMs) { return WorkerRegistry::Get().TerminateAll(timeoutMs); }

size_t TPluginThread::Running() { return WorkerRegistry::Get().Running(); }
