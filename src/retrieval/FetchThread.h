// TPluginThread: one fetch on a worker thread. For each BBS folder in turn it runs the folder's
// script (hidden, in the folder, output shown in the status line behind "[folder] "), stores the
// proxy in effect for the scripts, and converts every article file ("*.cm$") the folder holds into
// messages. Completion is always signalled, whatever a folder does: a script that cannot start, a
// conversion that fails or an exception inside one folder only costs that folder.
//
// An article file is taken whole or not at all. A file another process still has open for
// writing (a script that left a detached process writing it) is left where it is, and the status
// line says so; any other is first renamed to a name of Qarn's own ("<name>.taken"), which
// "*.cm$" does not find, not even through the short name Windows gives it, so nothing can be
// added to it while it is read and a script that writes the name again starts a new file. The
// taken file goes once the sink keeps its messages. One that cannot go gets a mark beside it
// ("<taken name>.done") so that no later fetch delivers its messages again; a taken file without
// that mark (left by a fetch that ended early) is converted at the next fetch of its folder, and
// only what the sink does not already keep is delivered.
//
// A file that fails for a reason that will not pass by itself (access to it denied, a read error:
// TConvertedArticles::Lasting, platform::FileError::Lasting) is
// named once in the status line and renamed "<name>.failed", which "*.cm$" finds under neither
// name, for the script's author to look at; the folder's other files are converted as usual.
// Where it cannot be renamed, it is remembered for as long as the plug-in is loaded (by folder,
// name, size and last write, so a new file under the same name is read) and passed over with a
// word in the status line. Memory rather than a mark file: a folder where the file cannot be
// renamed rarely takes a new file either, and a mark outliving its file could pass over a new
// one; after a restart the file is only named once more. A file whose folder settings cannot be
// read, one held open by another process, and one marked as UTF-8 that is not (see
// ArticleConversion.h) are left for the next fetch as before.
//
// The thread owns its copies of everything it reads (settings are a snapshot taken at start), so
// the user-interface thread may change the settings meanwhile.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "common/MessageList.h"
#include "config/GlobalSettings.h"
#include "retrieval/ScriptProcess.h"

// The messages of one article file on their way to a sink: handed over one by one as the file is
// converted, and kept all together or not at all.
class TFileDelivery {
 public:
  virtual ~TFileDelivery() = default;  // without a Commit that said true, none of them is kept
  virtual void Add(std::string_view message) = 0;  // may throw: then none of them is kept
  // True when all of them are in safe keeping (see TRetrievalSink::Append), false when none is.
  virtual bool Commit() = 0;
};

// Where a fetch delivers its messages. Append may be called any number of times, then Complete
// exactly once; both on the worker thread.
class TRetrievalSink {
 public:
  virtual ~TRetrievalSink() = default;
  // True when the messages are in safe keeping (delivered, or stored where the next fetch finds
  // them): only then is the article file they came from removed. False when they could not be
  // kept: the sink has taken none of them and the file stays for the next fetch.
  virtual bool Append(const TMessageList& messages) = 0;
  // Append for the folder at `place` (1, 2, ... in the fetch's list): a sink that offers messages
  // may keep them in folder order, however the folders' scripts run side by side.
  virtual bool AppendInOrder(const TMessageList& messages, size_t place) {
    (void)place;
    return Append(messages);
  }
  // A delivery for the messages of one article file, for the folder at `place` (see AppendInOrder),
  // so that a file of any size is delivered without holding all its messages; null for a sink
  // that takes a file's messages at once (AppendInOrder).
  virtual std::unique_ptr<TFileDelivery> BeginFile(size_t place) {
    (void)place;
    return nullptr;
  }
  virtual void Complete() = 0;
  // Whether a message of exactly this text is already in safe keeping (a spool that holds it
  // from an earlier fetch). Asked only for the messages of a taken file found at the start of a
  // fetch, whose messages may have been kept before that file could be removed. The default keeps
  // nothing beyond what this fetch appends.
  virtual bool Holds(std::string_view message) {
    (void)message;
    return false;
  }
};

// Runs `commandLine` hidden with `directory` as its working directory, handing each piece of its
// console output (stdout and stderr together) to `onOutput`, until the script has closed its
// output, `stop` returns true, or `timeLimitMs` (0: none) has passed (the script is then ended
// with whatever it started). RunScript of ScriptProcess.h.
using TScriptRunner =
    std::function<TScriptOutcome(const std::string& directory, const std::string& commandLine,
                                 const std::function<void(const char* data, size_t length)>& onOutput,
                                 const std::function<bool()>& stop, unsigned timeLimitMs)>;

// One article file converted. The file is still there: the fetch removes it once the sink has
// taken its messages.
struct TConvertedArticles {
  TMessageList Messages;
  bool Converted = false;  // the file was read and converted (perhaps to no message): it may go
  // Not converted, for a reason that comes back whenever the file is tried (it cannot be read for
  // a lasting reason): the fetch sets the file aside.
  bool Lasting = false;
};

// Converts one article file (by its taken name, see above) into message texts, leaving the file
// in place. What the user or the script's author should hear about the file (why it failed, what
// was skipped) goes into `notices`, each one shown once behind the folder and file name.
using TArticleConverter = std::function<TConvertedArticles(const std::string& path, std::vector<std::string>& notices)>;
// The same for files of any size: each message goes to `onMessage` as it is made (Messages stays
// empty); an exception from `onMessage` goes to the caller.
using TArticleStreamer = std::function<TConvertedArticles(const std::string& path, std::vector<std::string>& notices,
                                                          const std::function<void(std::string_view)>& onMessage)>;

// The converter of ArticleConversion.h with `options` (the file kept), reporting failures and
// skipped articles.
struct TArticleConversionOptions;
TArticleConverter ArticleFileConverter(const TArticleConversionOptions& options);
// The converter of ArticleConversion.h that reads the file in pieces (ConvertArticleFileInPieces).
TArticleStreamer ArticleFileStreamer(const TArticleConversionOptions& options);

// Everything a fetch needs from the rest of the plug-in.
struct TRetrievalEnv {
  std::string DataFolder;   // ends with a backslash
  TQarnSnapshot Settings;   // Perl, Ruby, PluginFolder, Proxy
  TScriptRunner RunScript;
  TArticleConverter ConvertArticleFile;
  // When set, used in place of ConvertArticleFile: the messages go to the sink as they are made.
  TArticleStreamer StreamArticleFile;
  std::function<void(const std::string& text)> ShowStatus;
  // How many folders' scripts run at once. A fetch for a POP3 session passes over a folder whose
  // script another fetch is running (it says so; that fetch brings its articles), where other
  // fetches wait for it.
  unsigned FolderConcurrency = 1;
  bool PassOverBusyFolders = false;
};

// The status-line texts of one script's output. CR LF, LF and CR each end a line (a CR LF cut
// between two reads too); the line being written is shown as it grows, and a line that has ended
// stays shown until the next one begins. Bytes that are no whole Shift_JIS character are shown
// as "?" (a lead byte at the end of a read waits for its second byte in the next); no byte of a
// line is lost.
class TScriptStatusLine {
 public:
  explicit TScriptStatusLine(std::string prefix) : prefix_(std::move(prefix)) {}
  // The text to show after a read of `length` bytes; empty when there is nothing new to show.
  std::string Feed(const char* data, size_t length);

 private:
  std::string prefix_;
  std::string line_;      // the line being written, as the script wrote it
  bool afterCr_ = false;  // the last byte read was a CR: an LF right after it ends nothing more
};

// Folders whose script is running or whose articles are being converted, and folders whose
// script is posting. Whoever reaches a busy folder waits for it: one folder's script never runs
// twice at once, whichever fetches (a POP3 session, a direct fetch of the folder) or posts asked
// for it. Folders are compared as paths, letter case ignored.
class TFolderClaim {
 public:
  // `wait`: false to pass over a busy folder at once (PassedOver() tells). A `terminated` that
  // becomes true ends the wait without the claim.
  TFolderClaim(const std::string& folder, const std::atomic<bool>& terminated, bool wait = true);
  ~TFolderClaim();
  TFolderClaim(const TFolderClaim&) = delete;
  TFolderClaim& operator=(const TFolderClaim&) = delete;
  bool Held() const { return held_; }
  bool PassedOver() const { return busy_; }

 private:
  static std::string Key(std::string folder);
  static std::mutex& Lock();
  static std::condition_variable& Released();
  static std::set<std::string>& Busy();
  std::string folder_;
  bool held_ = false;
  bool busy_ = false;
};

class TPluginThread {
 public:
  // Session mode: messages go to `sink`, which is completed at the end.
  static void CreateForSession(std::shared_ptr<TRetrievalSink> sink, std::vector<std::string> folders,
                               TRetrievalEnv env);
  // Flag mode: messages are appended to `*list`, then `*flag` (set true by the caller) becomes
  // false. The caller reads the list only after that. `alreadyKept`, when given, answers the
  // sink's Holds (on the fetch's thread).
  static void CreateWithFlag(std::vector<std::string>* list, std::vector<std::string> folders, TRetrievalEnv env,
                             std::atomic<bool>* flag,
                             std::function<bool(std::string_view message)> alreadyKept = nullptr);

  // Asks every running fetch to stop (before its next folder or article file, or after its next
  // read of script output) and waits up to `timeoutMs` for all of them to end. Scripts still
  // running are left alone. True when none is left running.
  static bool TerminateAll(int timeoutMs);
  // Runs a short job on a thread of the same kind, so that stop waits for it too; throws when no
  // thread can be started.
  static void RunInBackground(std::function<void()> job);
  static size_t Running();

  // The thread body, on the calling thread: for tests and for callers that run it themselves.
  static void Execute(TRetrievalSink& sink, const std::vector<std::string>& folders, const TRetrievalEnv& env,
                      const std::atomic<bool>& terminated);

  // "[name] " for a folder identifier "...\name\".
  static std::string StatusPrefix(const std::string& entry);
  // The script for a folder whose "LIB" is `lib`, as a command line; empty when none exists.
  static std::string ScriptCommandLine(const TQarnSnapshot& settings, const std::string& lib);
};
