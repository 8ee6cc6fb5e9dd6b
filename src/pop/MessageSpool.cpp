#include "pop/MessageSpool.h"

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string_view>
#include <unordered_map>

#include "platform/Platform.h"

const char* const kSpoolFileName = "QarnSpool.dat";

namespace {

// One lock per spool file, so that the spool work of one mailbox never holds up another
// mailbox's. An entry lives while anyone holds or waits for its lock, or a prepared drop of its
// file is still to run; then it goes, so the table does not grow with the mailboxes ever used.
struct TFileLock {
  std::mutex Mutex;
  std::condition_variable DropsChanged;
  int PendingDrops = 0;  // prepared and not yet run (guarded by Mutex)
  int Users = 0;         // guarded by FileLocksGuard()
};

std::mutex& FileLocksGuard() {
  static std::mutex guard;
  return guard;
}
std::map<std::string, TFileLock>& FileLocks() {
  static std::map<std::string, TFileLock> locks;
  return locks;
}

// One key for the spellings of one path the callers may use (Windows paths ignore case and take
// either slash). Keys that merge two distinct files only make them share a lock.
std::string LockKey(const std::string& path) {
  std::string key = path;
  for (char& c : key) {
    if (c == '\\') c = '/';
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return key;
}

// The entry of `path`, counted as used until ReleaseFileLock.
TFileLock& UseFileLock(const std::string& key) {
  std::lock_guard<std::mutex> g(FileLocksGuard());
  TFileLock& lock = FileLocks()[key];
  ++lock.Users;
  return lock;
}
void ReleaseFileLock(const std::string& key) {
  std::lock_guard<std::mutex> g(FileLocksGuard());
  const auto it = FileLocks().find(key);
  if (it != FileLocks().end() && --it->second.Users == 0) FileLocks().erase(it);
}

// Holds the lock of one spool file, once no prepared drop of it is still to run.
class TSpoolGuard {
 public:
  explicit TSpoolGuard(const std::string& path) : key_(LockKey(path)), lock_(UseFileLock(key_)) {
    try {
      held_ = std::unique_lock<std::mutex>(lock_.Mutex);
      lock_.DropsChanged.wait(held_, [&] { return lock_.PendingDrops == 0; });
    } catch (...) {
      ReleaseFileLock(key_);
      throw;
    }
  }
  TSpoolGuard(const TSpoolGuard&) = delete;
  TSpoolGuard& operator=(const TSpoolGuard&) = delete;
  ~TSpoolGuard() {
    if (held_.owns_lock()) held_.unlock();
    ReleaseFileLock(key_);
  }

 private:
  const std::string key_;
  TFileLock& lock_;
  std::unique_lock<std::mutex> held_;
};

std::atomic<size_t> gTextComparisons{0};
std::mutex gDropHookGuard;
std::function<void(const std::string&)> gDropHook;

void DropLocked(const std::string& path, const std::vector<std::string_view>& handedOver);

const char kTag[] = "Message ";

void AppendRecord(std::string& out, std::string_view message) {
  out += kTag;
  out += std::to_string(message.size());
  out += "\r\n";
  out += message;
  out += "\r\n";
}

template <class Messages>
std::string Records(const Messages& messages, size_t from = 0) {
  size_t total = 0;
  for (size_t i = from; i < messages.size(); ++i) total += messages[i].size() + 32;
  std::string out;
  out.reserve(total);
  for (size_t i = from; i < messages.size(); ++i) AppendRecord(out, messages[i]);
  return out;
}

// Walks the records of `data`, handing each message's offset and length to `onRecord`. Returns
// where the readable records end; `damaged` tells whether anything unreadable follows them.
template <class OnRecord>
size_t ScanRecords(const std::string& data, bool& damaged, OnRecord&& onRecord) {
  damaged = false;
  size_t pos = 0;
  const size_t tagLength = sizeof kTag - 1;
  while (pos < data.size()) {
    if (data.compare(pos, tagLength, kTag) != 0) {
      damaged = true;
      break;
    }
    const size_t eol = data.find("\r\n", pos);
    if (eol == std::string::npos) {
      damaged = true;
      break;
    }
    const size_t digitsStart = pos + tagLength, digitsLength = eol - digitsStart;
    if (digitsLength == 0 || digitsLength > 12 ||
        data.find_first_not_of("0123456789", digitsStart) < eol) {
      damaged = true;
      break;
    }
    const size_t length = static_cast<size_t>(std::strtoull(data.c_str() + digitsStart, nullptr, 10));
    const size_t start = eol + 2;
    if (length > data.size() - start || data.size() - start - length < 2 ||
        data.compare(start + length, 2, "\r\n") != 0) {
      damaged = true;
      break;
    }
    onRecord(start, length);
    pos = start + length + 2;
  }
  return pos;
}

// The whole text is hashed: messages of one length with the same beginning and end (a bulk
// import, a feed) are common, and a hash of the edges alone put them all in one bucket, making a
// drop quadratic in the spool's size. Each byte is hashed once, so the drop stays linear.
struct TextHash {
  size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>()(s); }
};
struct TextEqual {
  bool operator()(std::string_view a, std::string_view b) const noexcept {
    gTextComparisons.fetch_add(1, std::memory_order_relaxed);
    return a == b;
  }
};

TSpoolContents Parse(const std::string& data) {
  TSpoolContents result;
  ScanRecords(data, result.Damaged,
              [&](size_t start, size_t length) { result.Messages.push_back(data.substr(start, length)); });
  return result;
}

}  // namespace

TSpoolContents ReadSpool(const std::string& path) {
  const TSpoolGuard g(path);
  const auto data = platform::ReadFileIfExists(path);
  if (!data) return {};
  return Parse(*data);
}

TSpoolContents RecoverSpool(const std::string& path) {
  const TSpoolGuard g(path);
  const auto data = platform::ReadFileIfExists(path);
  if (!data) return {};
  TSpoolContents contents = Parse(*data);
  if (contents.Damaged) {
    platform::AppendToFile(path + ".damaged", *data);
    if (contents.Messages.empty())
      platform::RemoveFile(path);
    else
      platform::WriteFileAtomic(path, Records(contents.Messages));
  }
  return contents;
}

void AppendToSpool(const std::string& path, const TMessageList& messages) {
  if (messages.empty()) return;
  const TSpoolGuard g(path);
  platform::AppendToFile(path, Records(messages));
}

void DropFromSpool(const std::string& path, const std::vector<std::string_view>& handedOver) {
  if (handedOver.empty()) return;
  const TSpoolGuard g(path);
  DropLocked(path, handedOver);
}

std::function<void()> PrepareDropFromSpool(const std::string& path, std::vector<std::string_view> handedOver,
                                           std::shared_ptr<const void> keepAlive,
                                           std::function<void(const std::string& why)> onError) {
  // The entry stays in use, and the file counts as having a drop under way, until the job has run.
  std::string key = LockKey(path);
  TFileLock& lock = UseFileLock(key);
  {
    std::lock_guard<std::mutex> g(lock.Mutex);
    ++lock.PendingDrops;
  }
  return [path, key = std::move(key), &lock, handedOver = std::move(handedOver), keepAlive = std::move(keepAlive),
          onError = std::move(onError)] {
    {
      std::lock_guard<std::mutex> g(lock.Mutex);
      try {
        if (!handedOver.empty()) DropLocked(path, handedOver);
      } catch (const std::exception& e) {
        if (onError) onError(e.what());
      }
      --lock.PendingDrops;
      lock.DropsChanged.notify_all();
    }
    ReleaseFileLock(key);
  };
}

namespace spool_testing {

size_t TextComparisons() { return gTextComparisons.load(); }

void SetDropHook(std::function<void(const std::string& path)> hook) {
  std::lock_guard<std::mutex> g(gDropHookGuard);
  gDropHook = std::move(hook);
}

}  // namespace spool_testing

namespace {

void DropLocked(const std::string& path, const std::vector<std::string_view>& handedOver) {
  const auto data = platform::ReadFileIfExists(path);
  if (!data) return;
  {
    std::function<void(const std::string&)> hook;
    {
      std::lock_guard<std::mutex> g(gDropHookGuard);
      hook = gDropHook;
    }
    if (hook) hook(path);
  }
  // Records are located in the file's text and compared there: no message is copied.
  std::unordered_map<std::string_view, size_t, TextHash, TextEqual> toDrop;
  for (std::string_view m : handedOver) ++toDrop[m];
  std::vector<std::string_view> kept;
  size_t records = 0;
  bool damaged = false;
  ScanRecords(*data, damaged, [&](size_t start, size_t length) {
    ++records;
    const std::string_view m(data->data() + start, length);
    const auto it = toDrop.find(m);
    if (it != toDrop.end() && it->second > 0) {
      --it->second;
      return;
    }
    kept.push_back(m);
  });
  if (kept.size() == records) return;
  if (kept.empty()) {
    if (!platform::RemoveFile(path)) throw platform::FileError("cannot remove " + path);
    return;
  }
  platform::WriteFileAtomic(path, Records(kept));
}

}  // namespace

void RewriteSpool(const std::string& path, const std::vector<std::string>& messages) {
  const TSpoolGuard g(path);
  if (messages.empty()) {
    if (!platform::RemoveFile(path)) throw platform::FileError("cannot remove " + path);
    return;
  }
  platform::WriteFileAtomic(path, Records(messages));
}
