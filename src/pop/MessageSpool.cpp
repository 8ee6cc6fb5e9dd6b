#include "pop/MessageSpool.h"

#include <condition_variable>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string_view>
#include <unordered_map>

#include "platform/Platform.h"

const char* const kSpoolFileName = "QarnSpool.dat";

namespace {

std::mutex& SpoolLock() {
  static std::mutex lock;
  return lock;
}

// Drops prepared and not yet run, by file (guarded by SpoolLock).
std::map<std::string, int>& PendingDrops() {
  static std::map<std::string, int> pending;
  return pending;
}
std::condition_variable& PendingDropsChanged() {
  static std::condition_variable changed;
  return changed;
}

void DropLocked(const std::string& path, const std::vector<std::string_view>& handedOver);

// The spool lock, once no prepared drop of `path` is still to run.
std::unique_lock<std::mutex> LockSpool(const std::string& path) {
  std::unique_lock<std::mutex> g(SpoolLock());
  PendingDropsChanged().wait(g, [&] { return PendingDrops().count(path) == 0; });
  return g;
}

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

// Messages of one mailbox differ early (their headers) or in length; hashing only the length and
// the first and last bytes keeps a QUIT over megabytes of spool from reading every byte twice.
struct LightTextHash {
  size_t operator()(std::string_view s) const {
    const size_t edge = 64;
    if (s.size() <= 2 * edge) return std::hash<std::string_view>()(s);
    return std::hash<std::string_view>()(s.substr(0, edge)) ^ (std::hash<std::string_view>()(s.substr(s.size() - edge)) * 31) ^
           (s.size() * 0x9E3779B1u);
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
  const auto g = LockSpool(path);
  const auto data = platform::ReadFileIfExists(path);
  if (!data) return {};
  return Parse(*data);
}

TSpoolContents RecoverSpool(const std::string& path) {
  const auto g = LockSpool(path);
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
  const auto g = LockSpool(path);
  platform::AppendToFile(path, Records(messages));
}

void DropFromSpool(const std::string& path, const std::vector<std::string_view>& handedOver) {
  if (handedOver.empty()) return;
  const auto g = LockSpool(path);
  DropLocked(path, handedOver);
}

std::function<void()> PrepareDropFromSpool(const std::string& path, std::vector<std::string_view> handedOver,
                                           std::shared_ptr<const void> keepAlive,
                                           std::function<void(const std::string& why)> onError) {
  {
    std::lock_guard<std::mutex> g(SpoolLock());
    ++PendingDrops()[path];
  }
  return [path, handedOver = std::move(handedOver), keepAlive = std::move(keepAlive), onError = std::move(onError)] {
    std::lock_guard<std::mutex> g(SpoolLock());
    try {
      if (!handedOver.empty()) DropLocked(path, handedOver);
    } catch (const std::exception& e) {
      if (onError) onError(e.what());
    }
    if (--PendingDrops()[path] == 0) PendingDrops().erase(path);
    PendingDropsChanged().notify_all();
  };
}

namespace {

void DropLocked(const std::string& path, const std::vector<std::string_view>& handedOver) {
  const auto data = platform::ReadFileIfExists(path);
  if (!data) return;
  // Records are located in the file's text and compared there: no message is copied, and a text
  // is hashed by its length and ends only (equal texts are then compared whole).
  std::unordered_map<std::string_view, size_t, LightTextHash> toDrop;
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
  const auto g = LockSpool(path);
  if (messages.empty()) {
    if (!platform::RemoveFile(path)) throw platform::FileError("cannot remove " + path);
    return;
  }
  platform::WriteFileAtomic(path, Records(messages));
}
