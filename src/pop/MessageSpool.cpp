#include "pop/MessageSpool.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string_view>
#include <unordered_map>

#include "platform/Platform.h"
#include "pop/Sha1.h"

const char* const kSpoolFileName = "QarnSpool.dat";
const char* const kSpoolIndexFileName = "QarnSpool.idx";
const char* const kSpoolQuitFileName = "QarnSpool.quit";
const char* const kSpoolOpenFileName = "QarnSpool.open";

namespace {

// A file that goes with the spool file: its name with another extension ("QarnSpool.idx" beside
// "QarnSpool.dat").
std::string Sibling(const std::string& spoolPath, const char* extension) {
  const size_t slash = spoolPath.find_last_of("\\/");
  const size_t dot = spoolPath.rfind('.');
  const bool hasExtension = dot != std::string::npos && (slash == std::string::npos || dot > slash);
  return (hasExtension ? spoolPath.substr(0, dot) : spoolPath) + extension;
}

}  // namespace

std::string SpoolIndexPath(const std::string& spoolPath) { return Sibling(spoolPath, ".idx"); }
std::string SpoolQuitPath(const std::string& spoolPath) { return Sibling(spoolPath, ".quit"); }

namespace {
std::atomic<size_t> gDigests{0};
}  // namespace

TMessageId MessageIdOf(std::string_view text) {
  gDigests.fetch_add(1, std::memory_order_relaxed);
  TSecHash hash;
  const TSecDigest digest = hash.HashBuffer(text.data(), text.size());
  TMessageId id;
  for (size_t w = 0; w < 5; ++w)
    for (size_t b = 0; b < 4; ++b) id[w * 4 + b] = static_cast<uint8_t>(digest[w] >> (24 - 8 * b));
  return id;
}

std::string UidlText(const TMessageId& id) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string text(40, '0');
  for (size_t i = 0; i < id.size(); ++i) {
    text[2 * i] = kDigits[id[i] >> 4];
    text[2 * i + 1] = kDigits[id[i] & 15];
  }
  return text;
}

std::optional<TMessageId> MessageIdFromUidl(std::string_view text) {
  if (text.size() != 40) return std::nullopt;
  const auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
  };
  TMessageId id;
  for (size_t i = 0; i < id.size(); ++i) {
    const int high = digit(text[2 * i]), low = digit(text[2 * i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    id[i] = static_cast<uint8_t>(high << 4 | low);
  }
  return id;
}

namespace {

// ---- locks, and what this process knows of each spool's files ----

// One lock per spool file, so that the spool work of one mailbox never holds up another
// mailbox's. An entry lives while anyone holds or waits for its lock, or a prepared QUIT record
// of its file is still to be written; then it goes, so the table does not grow with the mailboxes
// ever used.
struct TFileLock {
  std::mutex Mutex;  // held for the spool work itself
  // The QUIT records prepared and not yet written. Counted under a lock of their own, which is
  // never held for file work, so the thread that prepares one (the host's) never waits for a
  // write under way.
  std::mutex PendingGuard;
  std::condition_variable DropsChanged;
  int PendingDrops = 0;  // guarded by PendingGuard
  int Users = 0;         // guarded by FileLocksGuard()
};

// What this process last wrote (or checked) of one spool's files. While the files' stamps are
// still these, they are known to agree with each other and need not be read again. A few dozen
// bytes per mailbox used since the start, kept while the process runs.
struct TKnownState {
  bool Valid = false;
  std::optional<platform::FileStamp> Data, Index, Quit;
  uint64_t Generation = 0;
  int Leases = 0;
};

std::mutex& FileLocksGuard() {
  static std::mutex guard;
  return guard;
}
std::map<std::string, TFileLock>& FileLocks() {
  static std::map<std::string, TFileLock> locks;
  return locks;
}
std::map<std::string, TKnownState>& KnownStates() {  // guarded by FileLocksGuard()
  static std::map<std::string, TKnownState> states;
  return states;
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

// Holds the lock of one spool file, once no prepared QUIT record of it is still to be written.
class TSpoolGuard {
 public:
  explicit TSpoolGuard(const std::string& path) : key_(LockKey(path)), lock_(UseFileLock(key_)) {
    try {
      // The lock, at a moment when no QUIT record prepared before is still to be written.
      for (;;) {
        held_ = std::unique_lock<std::mutex>(lock_.Mutex);
        std::unique_lock<std::mutex> pending(lock_.PendingGuard);
        if (lock_.PendingDrops == 0) break;
        held_.unlock();
        lock_.DropsChanged.wait(pending, [&] { return lock_.PendingDrops == 0; });
      }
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

TKnownState Known(const std::string& path) {
  std::lock_guard<std::mutex> g(FileLocksGuard());
  const auto it = KnownStates().find(LockKey(path));
  return it == KnownStates().end() ? TKnownState() : it->second;
}
void Forget(const std::string& path) {
  std::lock_guard<std::mutex> g(FileLocksGuard());
  const auto it = KnownStates().find(LockKey(path));
  if (it != KnownStates().end()) it->second.Valid = false;
}
int Leases(const std::string& path) { return Known(path).Leases; }

std::atomic<size_t> gTextComparisons{0};
std::mutex gHooksGuard;
std::function<void(const std::string&)> gDropHook;
std::function<spool_testing::TCut(const spool_testing::TSpoolWrite&)> gWriteHook;

// ---- the spool's file writes, each of which a test may cut short ----

spool_testing::TCut CutOf(const std::string& path, const char* kind, size_t size) {
  std::function<spool_testing::TCut(const spool_testing::TSpoolWrite&)> hook;
  {
    std::lock_guard<std::mutex> g(gHooksGuard);
    hook = gWriteHook;
  }
  return hook ? hook({path, kind, size}) : spool_testing::TCut::kNone;
}

void Append(const std::string& path, const std::string& data, bool durably) {
  using spool_testing::TCut;
  const TCut cut = CutOf(path, durably ? "append durably" : "append", data.size());
  if (cut == TCut::kNone) {
    durably ? platform::AppendToFileDurably(path, data) : platform::AppendToFile(path, data);
    return;
  }
  if (cut == TCut::kHalfway) platform::AppendToFile(path, data.substr(0, data.size() / 2));
  if (cut == TCut::kAfter) platform::AppendToFile(path, data);
  throw spool_testing::TExit();
}

// The file replaced whole: a temporary file beside it, then renamed over it. Forced onto the
// disk only where `durable`: the QUIT file, which holds what no other file can give again; the
// index and the mark are built again or cut when lost.
void Replace(const std::string& path, const std::string& data, bool durable = false) {
  using spool_testing::TCut;
  const TCut cut = CutOf(path, "replace", data.size());
  if (cut == TCut::kNone) return platform::WriteFileAtomic(path, data, durable);
  if (cut == TCut::kHalfway) {
    const std::string temp = path + ".tmp~";
    platform::RemoveFile(temp);
    platform::AppendToFile(temp, data.substr(0, data.size() / 2));
  }
  if (cut == TCut::kAfter) platform::WriteFileAtomic(path, data);
  throw spool_testing::TExit();
}

void Remove(const std::string& path) {
  using spool_testing::TCut;
  if (!platform::FileExists(path)) return;
  const TCut cut = CutOf(path, "remove", 0);
  if (cut == TCut::kNone || cut == TCut::kAfter) {
    if (!platform::RemoveFile(path)) throw platform::FileError("cannot remove " + path);
  }
  if (cut != TCut::kNone) throw spool_testing::TExit();
}

// ---- the records of QarnSpool.dat ----

const char kTag[] = "Message ";
// What an append gathers before it writes (a file's records written in pieces of about this size),
// and how much a reading of QarnSpool.dat reads at once. Tests make them small.
std::atomic<size_t> gAppendPiece{4u << 20};
std::atomic<size_t> gReadWindow{1u << 20};

void AppendRecord(std::string& out, std::string_view message) {
  out += kTag;
  out += std::to_string(message.size());
  out += "\r\n";
  out += message;
  out += "\r\n";
}

// The bytes a record of a text of `length` bytes takes in QarnSpool.dat.
uint64_t RecordSize(uint64_t length) { return (sizeof kTag - 1) + std::to_string(length).size() + 2 + length + 2; }

template <class Messages>
std::string Records(const Messages& messages) {
  size_t total = 0;
  for (std::string_view m : messages) total += m.size() + 32;
  std::string out;
  out.reserve(total);
  for (std::string_view m : messages) AppendRecord(out, m);
  return out;
}

// Walks the records of `data`, handing each record's offset, its text's offset and its text's
// length to `onRecord`. Returns where the readable records end; `damaged` tells whether anything
// unreadable follows them.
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
    onRecord(pos, start, length);
    pos = start + length + 2;
  }
  return pos;
}

// A window on QarnSpool.dat for reading it from front to back in large reads, never whole.
class TDataWindow {
 public:
  TDataWindow(platform::TFileReader& reader, uint64_t size) : reader_(reader), size_(size) {}
  uint64_t Size() const { return size_; }
  // The bytes [at, at + length) of the file (fewer where it ends), valid until the next call.
  std::string_view View(uint64_t at, size_t length) {
    if (at >= size_) return {};
    length = static_cast<size_t>(std::min<uint64_t>(length, size_ - at));
    if (at < start_ || at + length > start_ + buffer_.size()) {
      start_ = at;
      reader_.ReadAt(at, std::max(length, gReadWindow.load()), buffer_);
      if (buffer_.size() < length) length = buffer_.size();
    }
    return std::string_view(buffer_.data() + (at - start_), length);
  }

 private:
  platform::TFileReader& reader_;
  const uint64_t size_;
  uint64_t start_ = 0;
  std::string buffer_;
};

// ScanRecords over the file itself, read in pieces: `onRecord(record, length, text)` for each
// readable record, with its text only when `withText` (else an empty view).
template <class OnRecord>
uint64_t ScanFile(TDataWindow& data, bool withText, bool& damaged, OnRecord&& onRecord) {
  damaged = false;
  uint64_t pos = 0;
  const size_t tagLength = sizeof kTag - 1;
  while (pos < data.Size()) {
    const std::string_view head = data.View(pos, tagLength + 14);
    const size_t eol = head.find("\r\n");
    if (head.substr(0, tagLength) != std::string_view(kTag, tagLength) || eol == std::string_view::npos ||
        eol == tagLength || eol > tagLength + 12 ||
        head.substr(tagLength, eol - tagLength).find_first_not_of("0123456789") != std::string_view::npos) {
      damaged = true;
      break;
    }
    const uint64_t length = std::strtoull(std::string(head.substr(tagLength, eol - tagLength)).c_str(), nullptr, 10);
    const uint64_t start = pos + eol + 2;
    if (length > data.Size() - start || data.Size() - start - length < 2 || data.View(start + length, 2) != "\r\n") {
      damaged = true;
      break;
    }
    std::string_view text;
    if (withText) text = data.View(start, static_cast<size_t>(length));
    onRecord(pos, length, text);
    pos = start + length + 2;
  }
  return pos;
}

// ---- QarnSpool.idx and QarnSpool.quit ----
//
// Little-endian throughout. Index: a header (magic "QarnIdx1", generation, 0, checksum), then
// blocks: a mark (magic "QarnBlk1", count, 0, the data file's size and write time after the
// block's records, checksum of the mark and the entries) and `count` entries (record offset,
// text length, id). QUIT file: a header (magic "QarnQuit", generation, 0, checksum), then records
// ("QUIT", count, the data file's size when written, checksum of these and the ids) and `count`
// ids. A checksum that does not match ends the file there: what follows was cut short.

const char kIndexMagic[] = "QarnIdx1";
const char kBlockMagic[] = "QarnBlk1";
const char kQuitMagic[] = "QarnQuit";
const char kQuitRecordMagic[] = "QUIT";
constexpr size_t kHeaderSize = 32, kMarkSize = 40, kEntrySize = 32, kQuitRecordHeader = 24, kIdSize = 20;

uint64_t Checksum(const char* data, size_t length, uint64_t h = 14695981039346656037ull) {
  for (size_t i = 0; i < length; ++i) h = (h ^ static_cast<unsigned char>(data[i])) * 1099511628211ull;
  return h;
}

void Put(std::string& out, uint64_t value, size_t bytes) {
  for (size_t i = 0; i < bytes; ++i) out += static_cast<char>(value >> (8 * i) & 0xFF);
}
uint64_t Get(const std::string& in, size_t at, size_t bytes) {
  uint64_t value = 0;
  for (size_t i = 0; i < bytes; ++i) value |= static_cast<uint64_t>(static_cast<unsigned char>(in[at + i])) << (8 * i);
  return value;
}

std::string Header(const char* magic, uint64_t generation) {
  std::string out(magic, 8);
  Put(out, generation, 8);
  Put(out, 0, 8);
  Put(out, Checksum(out.data(), out.size()), 8);
  return out;
}
// The generation a header names; nothing when `in` starts with no good header of this kind.
std::optional<uint64_t> ReadHeader(const std::string& in, const char* magic) {
  if (in.size() < kHeaderSize || in.compare(0, 8, magic) != 0 || Get(in, 24, 8) != Checksum(in.data(), 24))
    return std::nullopt;
  return Get(in, 8, 8);
}

struct TRecord {
  uint64_t Offset;  // of the record in QarnSpool.dat
  uint64_t Length;  // of its text
  TMessageId Id;
};

// Adds an index block of `records` to `out`, built in place (an index of a million records is
// tens of megabytes: it is never copied).
void AppendIndexBlock(std::string& out, const std::vector<TRecord>& records, const platform::FileStamp& data) {
  const size_t at = out.size();
  out.reserve(at + kMarkSize + records.size() * kEntrySize);
  out.append(kBlockMagic, 8);
  Put(out, records.size(), 4);
  Put(out, 0, 4);
  Put(out, data.size, 8);
  Put(out, data.modified, 8);
  Put(out, 0, 8);  // the checksum, once the entries are there
  for (const TRecord& r : records) {
    Put(out, r.Offset, 8);
    Put(out, r.Length, 4);
    out.append(reinterpret_cast<const char*>(r.Id.data()), kIdSize);
  }
  const uint64_t sum = Checksum(out.data() + at + kMarkSize, records.size() * kEntrySize, Checksum(out.data() + at, 32));
  for (size_t i = 0; i < 8; ++i) out[at + 32 + i] = static_cast<char>(sum >> (8 * i) & 0xFF);
}

// The whole index file: a header and one block.
std::string IndexFile(uint64_t generation, const std::vector<TRecord>& records, const platform::FileStamp& data) {
  std::string out = Header(kIndexMagic, generation);
  AppendIndexBlock(out, records, data);
  return out;
}

struct TIndexFile {
  bool Readable = false;  // it has a good header
  uint64_t Generation = 0;
  std::vector<TRecord> Records;
  std::optional<platform::FileStamp> Describes;  // the state of QarnSpool.dat its last good block names
  bool CutShort = false;                         // something unreadable follows the good blocks
};

TIndexFile ParseIndex(const std::string& in) {
  TIndexFile index;
  const auto generation = ReadHeader(in, kIndexMagic);
  if (!generation) return index;
  index.Readable = true;
  index.Generation = *generation;
  size_t at = kHeaderSize;
  uint64_t next = 0;  // where the next record must start
  while (at < in.size()) {
    if (in.size() - at < kMarkSize || in.compare(at, 8, kBlockMagic) != 0) break;
    const uint64_t count = Get(in, at + 8, 4);
    if (count > (in.size() - at - kMarkSize) / kEntrySize) break;
    const size_t entries = at + kMarkSize, end = entries + static_cast<size_t>(count) * kEntrySize;
    if (Checksum(in.data() + entries, end - entries, Checksum(in.data() + at, 32)) != Get(in, at + 32, 8)) break;
    // Taken straight into the list, and taken back when the block does not fit.
    const size_t before = index.Records.size();
    const uint64_t nextBefore = next;
    if (index.Records.capacity() < before + count)  // geometrically: an index of many blocks stays linear
      index.Records.reserve(std::max<size_t>(before + static_cast<size_t>(count), index.Records.capacity() * 3 / 2));
    bool fits = true;
    for (size_t e = entries; e < end; e += kEntrySize) {
      TRecord r{Get(in, e, 8), Get(in, e + 8, 4), {}};
      std::memcpy(r.Id.data(), in.data() + e + 12, kIdSize);
      if (r.Offset != next) fits = false;
      next = r.Offset + RecordSize(r.Length);
      index.Records.push_back(r);
    }
    if (!fits) {
      index.Records.resize(before);
      next = nextBefore;
      break;
    }
    index.Describes = platform::FileStamp{Get(in, at + 16, 8), Get(in, at + 24, 8)};
    at = end;
  }
  index.CutShort = at < in.size();
  return index;
}

struct TQuitRecord {
  uint64_t DataEnd;  // the length of QarnSpool.dat when the QUIT was recorded
  std::vector<TMessageId> Ids;
};

std::string QuitRecordBytes(const TQuitRecord& record) {
  std::string out(kQuitRecordMagic, 4);
  Put(out, record.Ids.size(), 4);
  Put(out, record.DataEnd, 8);
  std::string ids;
  ids.reserve(record.Ids.size() * kIdSize);
  for (const TMessageId& id : record.Ids) ids.append(reinterpret_cast<const char*>(id.data()), kIdSize);
  Put(out, Checksum(ids.data(), ids.size(), Checksum(out.data(), out.size())), 8);
  return out + ids;
}

struct TQuitFile {
  bool Readable = false;
  uint64_t Generation = 0;
  std::vector<TQuitRecord> Records;
  size_t GoodLength = 0;  // the header and the records that were whole
  bool CutShort = false;
};

TQuitFile ParseQuitFile(const std::string& in) {
  TQuitFile file;
  const auto generation = ReadHeader(in, kQuitMagic);
  if (!generation) return file;
  file.Readable = true;
  file.Generation = *generation;
  size_t at = kHeaderSize;
  while (at < in.size()) {
    if (in.size() - at < kQuitRecordHeader || in.compare(at, 4, kQuitRecordMagic) != 0) break;
    const uint64_t count = Get(in, at + 4, 4);
    if (count > (in.size() - at - kQuitRecordHeader) / kIdSize) break;
    const size_t ids = at + kQuitRecordHeader, end = ids + static_cast<size_t>(count) * kIdSize;
    if (Checksum(in.data() + ids, end - ids, Checksum(in.data() + at, 16)) != Get(in, at + 16, 8)) break;
    TQuitRecord record{Get(in, at + 8, 8), {}};
    record.Ids.resize(static_cast<size_t>(count));
    for (size_t k = 0; k < count; ++k) std::memcpy(record.Ids[k].data(), in.data() + ids + k * kIdSize, kIdSize);
    file.Records.push_back(std::move(record));
    at = end;
  }
  file.GoodLength = at;
  file.CutShort = at < in.size();
  return file;
}

using IdHash = TMessageIdHash;
struct IdEqual {
  bool operator()(const TMessageId& a, const TMessageId& b) const noexcept {
    gTextComparisons.fetch_add(1, std::memory_order_relaxed);
    return a == b;
  }
};

// Which records the QUIT records removed. Each id takes the earliest record with that id that is
// not removed yet and lies before the QUIT's end of file; the records of one id are removed in
// their order, so one cursor per id does, and the whole costs one pass over each.
std::vector<bool> Removed(const std::vector<TRecord>& records, const std::vector<TQuitRecord>& quits) {
  std::vector<bool> removed(records.size(), false);
  if (quits.empty()) return removed;
  constexpr size_t kNone = SIZE_MAX;
  std::unordered_map<TMessageId, size_t, IdHash, IdEqual> first;  // the next record of each id to go
  first.reserve(records.size());
  std::vector<size_t> next(records.size(), kNone);  // the record of the same id after this one
  for (size_t k = records.size(); k-- > 0;) {
    const auto [it, inserted] = first.try_emplace(records[k].Id, k);
    if (!inserted) {
      next[k] = it->second;
      it->second = k;
    }
  }
  for (const TQuitRecord& quit : quits) {
    for (const TMessageId& id : quit.Ids) {
      const auto it = first.find(id);
      if (it == first.end() || it->second == kNone || records[it->second].Offset >= quit.DataEnd) continue;
      removed[it->second] = true;
      it->second = next[it->second];
    }
  }
  return removed;
}

// ---- the spool's state, as read from its files ----

struct TSpoolState {
  bool Exists = false;           // QarnSpool.dat is there
  std::vector<TRecord> Records;  // its readable records
  bool Damaged = false;          // something unreadable follows them
  uint64_t ReadableEnd = 0;
  uint64_t Generation = 0;
  bool IndexAgrees = false;  // QarnSpool.idx describes QarnSpool.dat as it is
  bool QuitAgrees = true;    // QarnSpool.quit is whole and of this generation (or there is none)
  TQuitFile Quit;
  std::vector<bool> RemovedRecords;
  uint64_t RemovedBytes = 0;
  uint64_t DataSize = 0;
};

uint64_t NewGeneration(uint64_t avoidA, uint64_t avoidB) {
  const uint64_t now = static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch()).count());
  uint64_t g = now;
  if (g <= avoidA) g = avoidA + 1;
  if (g <= avoidB) g = avoidB + 1;
  return g;
}

// The place of a record's text in QarnSpool.dat.
uint64_t TextOffset(const TRecord& r) { return r.Offset + (RecordSize(r.Length) - r.Length - 2); }

// Reads the index and the QUIT file; QarnSpool.dat itself only when the index must be built again
// (then in pieces, every record hashed once).
TSpoolState LoadLocked(const std::string& path) {
  TSpoolState s;
  const auto dataStamp = platform::StampOf(path);
  if (!dataStamp) return s;
  TIndexFile index;
  if (const auto bytes = platform::ReadFileIfExists(SpoolIndexPath(path))) index = ParseIndex(*bytes);
  s.IndexAgrees = index.Readable && !index.CutShort && index.Describes && *index.Describes == *dataStamp &&
                  (index.Records.empty() ? 0 : index.Records.back().Offset + RecordSize(index.Records.back().Length)) ==
                      dataStamp->size;
  if (!s.IndexAgrees) {
    platform::TFileReader reader(path);
    TDataWindow data(reader, dataStamp->size);
    std::vector<TRecord> scanned;
    scanned.reserve(index.Records.size());
    TBusyCursorScope busy;  // once for the whole, not per digest
    s.ReadableEnd = ScanFile(data, true, s.Damaged, [&](uint64_t record, uint64_t length, std::string_view text) {
      scanned.push_back({record, length, MessageIdOf(text)});
    });
    // The QUIT records still apply when QarnSpool.dat only grew past what the index knew (an
    // append cut short, or one by a release without the index); a file written again from
    // scratch (by such a release) gets a new generation, which voids them.
    bool grewOnly = index.Readable && index.Records.size() <= scanned.size();
    for (size_t i = 0; grewOnly && i < index.Records.size(); ++i)
      grewOnly = index.Records[i].Offset == scanned[i].Offset && index.Records[i].Length == scanned[i].Length &&
                 index.Records[i].Id == scanned[i].Id;
    s.Generation = grewOnly ? index.Generation : 0;
    s.Records = std::move(scanned);
  } else {
    s.Records = std::move(index.Records);
    s.Generation = index.Generation;
    s.ReadableEnd = dataStamp->size;
  }
  s.Exists = true;
  s.DataSize = dataStamp->size;
  if (const auto bytes = platform::ReadFileIfExists(SpoolQuitPath(path))) {
    s.Quit = ParseQuitFile(*bytes);
    if (s.Generation == 0) s.Generation = NewGeneration(index.Generation, s.Quit.Generation);
    if (!s.Quit.Readable || s.Quit.Generation != s.Generation) {
      s.QuitAgrees = false;
      s.Quit.Records.clear();
    } else if (s.Quit.CutShort) {
      s.QuitAgrees = false;
    }
  } else if (s.Generation == 0) {
    s.Generation = NewGeneration(index.Generation, 0);
  }
  s.RemovedRecords = Removed(s.Records, s.Quit.Records);
  for (size_t k = 0; k < s.Records.size(); ++k)
    if (s.RemovedRecords[k]) s.RemovedBytes += RecordSize(s.Records[k].Length);
  return s;
}

TSpoolEntries EntriesOf(const TSpoolState& s) {
  TSpoolEntries entries;
  entries.Damaged = s.Damaged;
  size_t left = 0;
  for (size_t k = 0; k < s.Records.size(); ++k) left += s.RemovedRecords[k] ? 0 : 1;
  entries.Entries.reserve(left);
  for (size_t k = 0; k < s.Records.size(); ++k) {
    if (s.RemovedRecords[k]) continue;
    const TRecord& r = s.Records[k];
    entries.Entries.push_back({TextOffset(r), static_cast<uint32_t>(r.Length), r.Id});
  }
  return entries;
}

TSpoolContents ContentsOf(const std::string& path, const TSpoolEntries& entries) {
  TSpoolContents contents;
  contents.Damaged = entries.Damaged;
  if (entries.Entries.empty()) return contents;
  platform::TFileReader reader(path);
  contents.Messages.resize(entries.Entries.size());
  contents.Ids.reserve(entries.Entries.size());
  for (size_t k = 0; k < entries.Entries.size(); ++k) {
    const TSpoolEntry& e = entries.Entries[k];
    reader.ReadAt(e.Offset, e.Length, contents.Messages[k]);
    if (contents.Messages[k].size() != e.Length) throw platform::FileError("cannot read " + path + ": cut short");
    contents.Ids.push_back(e.Id);
  }
  return contents;
}

void Remember(const std::string& path, uint64_t generation) {
  TKnownState known;
  known.Valid = true;
  known.Data = platform::StampOf(path);
  known.Index = platform::StampOf(SpoolIndexPath(path));
  known.Quit = platform::StampOf(SpoolQuitPath(path));
  known.Generation = generation;
  std::lock_guard<std::mutex> g(FileLocksGuard());
  TKnownState& entry = KnownStates()[LockKey(path)];
  known.Leases = entry.Leases;
  entry = known;
}

// QarnSpool.dat written anew by `write(out)`, which hands its bytes to `out` in pieces: into a
// temporary file beside it, which then takes its place. A test's cut applies to the whole as
// to one write.
template <class Write>
void ReplaceInPieces(const std::string& path, uint64_t size, Write&& write) {
  using spool_testing::TCut;
  const TCut cut = CutOf(path, "replace", static_cast<size_t>(size));
  const std::string temp = path + ".tmp~";
  platform::RemoveFile(temp);
  uint64_t written = 0;
  std::string pending;
  const uint64_t stopAt = cut == TCut::kHalfway ? size / 2 : size;
  const auto flush = [&] {
    const uint64_t room = stopAt - std::min(stopAt, written);
    if (pending.size() > room) pending.resize(static_cast<size_t>(room));
    if (!pending.empty()) platform::AppendToFile(temp, pending);
    written += pending.size();
    pending.clear();
  };
  if (cut != TCut::kBefore) {
    write([&](std::string_view bytes) {
      pending.append(bytes.data(), bytes.size());
      if (pending.size() >= (4u << 20)) flush();
    });
    flush();
  }
  if (cut == TCut::kBefore || cut == TCut::kHalfway) throw spool_testing::TExit();
  if (!platform::FileExists(temp)) platform::AppendToFile(temp, std::string());
  platform::ReplaceFileWith(temp, path);
  if (cut == TCut::kAfter) throw spool_testing::TExit();
}

// Writes the spool again with the records left; every file goes when none is left. Each step
// leaves the old state or the new one: QarnSpool.dat is replaced first (an index that no longer
// describes it is built again, and finds the file written anew, which voids the QUIT records),
// then the index of a new generation (which voids them too), then the QUIT file goes.
uint64_t RewriteLocked(const std::string& path, const TSpoolState& s) {
  std::vector<TRecord> left;
  uint64_t size = 0;
  for (size_t k = 0; k < s.Records.size(); ++k) {
    if (s.RemovedRecords[k]) continue;
    const TRecord& r = s.Records[k];
    left.push_back({size, r.Length, r.Id});
    size += RecordSize(r.Length);
  }
  if (left.empty()) {
    Remove(path);
    Remove(SpoolIndexPath(path));
    Remove(SpoolQuitPath(path));
    Forget(path);
    return NewGeneration(s.Generation, s.Quit.Generation);  // for the files a first append makes
  }
  {
    ReplaceInPieces(path, size, [&](const auto& out) {
      // Closed again before the new file takes the old one's place (Windows replaces no open file).
      platform::TFileReader reader(path);
      TDataWindow data(reader, s.DataSize);
      for (size_t k = 0; k < s.Records.size(); ++k) {
        if (s.RemovedRecords[k]) continue;
        const TRecord& r = s.Records[k];
        // A long record in pieces of the window's size.
        for (uint64_t at = 0, whole = RecordSize(r.Length); at < whole;) {
          const std::string_view piece = data.View(r.Offset + at, static_cast<size_t>(std::min<uint64_t>(whole - at, 1 << 20)));
          if (piece.empty()) throw platform::FileError("cannot read " + path + ": cut short");
          out(piece);
          at += piece.size();
        }
      }
    });
  }
  const auto stamp = platform::StampOf(path);
  if (!stamp) throw platform::FileError("cannot read " + path);
  const uint64_t generation = NewGeneration(s.Generation, s.Quit.Generation);
  Replace(SpoolIndexPath(path), IndexFile(generation, left, *stamp));
  Remove(SpoolQuitPath(path));
  Remember(path, generation);
  return generation;
}

// An append of one article file's messages that did not reach its commit (see TSpoolAppend)
// leaves the size QarnSpool.dat had before it in QarnSpool.open: what lies past that is cut off,
// unless the index shows the commit was made (only the mark's removal was missed).
std::string OpenMarkPath(const std::string& path) { return Sibling(path, ".open"); }
const char kOpenMagic[] = "QarnOpen";

void CutUncommittedTailLocked(const std::string& path) {
  const std::string mark = OpenMarkPath(path);
  const auto bytes = platform::ReadFileIfExists(mark);
  if (!bytes) return;
  if (bytes->size() == 24 && bytes->compare(0, 8, kOpenMagic) == 0 && Get(*bytes, 16, 8) == Checksum(bytes->data(), 16)) {
    const uint64_t start = Get(*bytes, 8, 8);
    bool committed = false;
    if (const auto index = platform::ReadFileIfExists(SpoolIndexPath(path))) {
      const TIndexFile parsed = ParseIndex(*index);
      committed = !parsed.Records.empty() && parsed.Records.back().Offset >= start;
    }
    if (!committed && platform::FileExists(path)) platform::TruncateFile(path, start);
  }
  Remove(mark);
  Forget(path);
}

// Puts the files in order after a crash, a damaged record or a change by another release, and
// says what is in the spool.
TSpoolState RepairLocked(const std::string& path) {
  CutUncommittedTailLocked(path);
  TSpoolState s = LoadLocked(path);
  if (!s.Exists) {
    // No data file: an index or QUIT file left without one describes nothing.
    Remove(SpoolQuitPath(path));
    Remove(SpoolIndexPath(path));
    Forget(path);
    s.Generation = NewGeneration(0, 0);  // for the files a first append makes
    return s;
  }
  if (s.Damaged) {
    {
      // Every byte kept for a person to look at, copied in pieces.
      platform::TFileReader reader(path);
      TDataWindow data(reader, s.DataSize);
      for (uint64_t at = 0; at < s.DataSize;) {
        const std::string_view piece = data.View(at, 1 << 20);
        if (piece.empty()) break;
        platform::AppendToFile(path + ".damaged", std::string(piece));
        at += piece.size();
      }
    }
    s.Generation = RewriteLocked(path, s);
    return s;
  }
  if (!s.IndexAgrees) {
    const auto stamp = platform::StampOf(path);
    if (!stamp) throw platform::FileError("cannot read " + path);
    Replace(SpoolIndexPath(path), IndexFile(s.Generation, s.Records, *stamp));
  }
  if (!s.QuitAgrees) {
    if (s.Quit.Records.empty())
      Remove(SpoolQuitPath(path));
    else  // whole records first, so the next one is not appended after a torn one
      Replace(SpoolQuitPath(path), platform::ReadFileIfExists(SpoolQuitPath(path))->substr(0, s.Quit.GoodLength), true);
  }
  Remember(path, s.Generation);
  return s;
}

// Makes sure the files agree before a write: at once when they are as this process left them.
// Returns the generation.
uint64_t EnsureLocked(const std::string& path) {
  const TKnownState known = Known(path);
  if (known.Valid && known.Data == platform::StampOf(path) && known.Index == platform::StampOf(SpoolIndexPath(path)) &&
      known.Quit == platform::StampOf(SpoolQuitPath(path)) && !platform::FileExists(OpenMarkPath(path)))
    return known.Generation;
  return RepairLocked(path).Generation;
}

// Runs a write; what it leaves unknown (a failure halfway) is looked at again next time.
template <class Write>
auto Writing(const std::string& path, Write&& write) -> decltype(write()) {
  try {
    return write();
  } catch (...) {
    Forget(path);
    throw;
  }
}

void RecordQuitLocked(const std::string& path, const std::vector<TMessageId>& ids) {
  Writing(path, [&] {
    const uint64_t generation = EnsureLocked(path);
    {
      std::function<void(const std::string&)> hook;
      {
        std::lock_guard<std::mutex> g(gHooksGuard);
        hook = gDropHook;
      }
      if (hook) hook(path);
    }
    const auto data = platform::StampOf(path);
    if (!data || ids.empty()) return;
    const std::string record = QuitRecordBytes({data->size, ids});
    const std::string quitPath = SpoolQuitPath(path);
    if (platform::FileExists(quitPath))
      Append(quitPath, record, true);
    else
      Replace(quitPath, Header(kQuitMagic, generation) + record, true);
    Remember(path, generation);
  });
}

bool ReclaimLocked(const std::string& path, bool onlyPastHalf) {
  if (Leases(path) > 0) return false;
  return Writing(path, [&] {
    EnsureLocked(path);
    const TSpoolState s = LoadLocked(path);
    if (!s.Exists || s.RemovedBytes == 0 || (onlyPastHalf && s.RemovedBytes * 2 <= s.DataSize)) return false;
    RewriteLocked(path, s);
    return true;
  });
}

TSpoolEntries RecoverEntriesLocked(const std::string& path) {
  return Writing(path, [&] {
    const TSpoolState s = RepairLocked(path);
    if (!s.Damaged) return EntriesOf(s);
    // Written again: what is left is read from the new file.
    TSpoolEntries entries = EntriesOf(LoadLocked(path));
    entries.Damaged = true;
    return entries;
  });
}

}  // namespace

TSpoolContents ReadSpool(const std::string& path) {
  const TSpoolGuard g(path);
  Writing(path, [&] { CutUncommittedTailLocked(path); });
  return ContentsOf(path, EntriesOf(LoadLocked(path)));
}

TSpoolContents RecoverSpool(const std::string& path) {
  const TSpoolGuard g(path);
  return ContentsOf(path, RecoverEntriesLocked(path));
}

TSpoolEntries RecoverSpoolEntries(const std::string& path) {
  const TSpoolGuard g(path);
  return RecoverEntriesLocked(path);
}

struct TSpoolAppend::TState {
  std::string Path;
  std::string Pending;           // records not written yet
  std::vector<TRecord> Records;  // offsets counted from Start
  uint64_t Next = 0;             // where the next record goes, counted from Start
  std::unique_ptr<TSpoolGuard> Guard;  // from the first write to the commit
  uint64_t Start = 0;            // QarnSpool.dat's size before the first write
  uint64_t Generation = 0;
  bool Marked = false;           // QarnSpool.open names Start
  bool Wrote = false;
  bool Done = false;

  void Begin() {
    if (Guard) return;
    Guard = std::make_unique<TSpoolGuard>(Path);
    Generation = EnsureLocked(Path);
    const auto before = platform::StampOf(Path);
    Start = before ? before->size : 0;
  }
  void Write() {
    if (Pending.empty()) return;
    Wrote = true;
    Append(Path, Pending, false);
    Pending.clear();
  }
  // Puts QarnSpool.dat back as it was before the first write (the lock is still held, so no one
  // else appended meanwhile); where that fails, the mark makes the next use cut it.
  void Undo() noexcept {
    if (!Guard) return;
    try {
      if (Wrote) platform::TruncateFile(Path, Start);
      if (Marked) Remove(OpenMarkPath(Path));
    } catch (...) {
    }
    Forget(Path);
    Guard.reset();
  }
};

TSpoolAppend::TSpoolAppend(std::string path) : state_(std::make_unique<TState>()) { state_->Path = std::move(path); }

TSpoolAppend::~TSpoolAppend() {
  if (!state_->Done) state_->Undo();
}

void TSpoolAppend::Add(std::string_view message) {
  TState& s = *state_;
  if (s.Done) throw std::logic_error("spool append already committed");
  s.Records.push_back({s.Next, message.size(), MessageIdOf(message)});
  s.Next += RecordSize(message.size());
  AppendRecord(s.Pending, message);
  if (s.Pending.size() < gAppendPiece.load()) return;
  try {
    if (!s.Marked) {
      // Longer than one write: from here to the commit, the mark says where the file's records
      // begin, so a process that ends halfway leaves nothing of them in the spool.
      s.Begin();
      std::string mark(kOpenMagic, 8);
      Put(mark, s.Start, 8);
      Put(mark, Checksum(mark.data(), 16), 8);
      Replace(OpenMarkPath(s.Path), mark);
      s.Marked = true;
    }
    s.Write();
  } catch (const spool_testing::TExit&) {
    s.Guard.reset();
    s.Done = true;  // the process "ended": nothing more is done
    throw;
  } catch (...) {
    s.Undo();
    s.Done = true;
    throw;
  }
}

std::vector<TSpoolEntry> TSpoolAppend::Commit() {
  TState& s = *state_;
  if (s.Done) throw std::logic_error("spool append already committed");
  s.Done = true;
  std::vector<TSpoolEntry> entries;
  if (s.Records.empty()) return entries;
  try {
    s.Begin();
    s.Write();
    for (TRecord& r : s.Records) r.Offset += s.Start;
    const auto after = platform::StampOf(s.Path);
    if (!after) throw platform::FileError("cannot read " + s.Path);
    const std::string indexPath = SpoolIndexPath(s.Path);
    // The index block commits the records.
    if (platform::FileExists(indexPath)) {
      std::string block;
      AppendIndexBlock(block, s.Records, *after);
      Append(indexPath, block, false);
    } else {
      Replace(indexPath, IndexFile(s.Generation, s.Records, *after));
    }
    if (s.Marked) Remove(OpenMarkPath(s.Path));
    Remember(s.Path, s.Generation);
  } catch (const spool_testing::TExit&) {
    s.Guard.reset();
    throw;
  } catch (...) {
    s.Undo();
    throw;
  }
  s.Guard.reset();
  entries.reserve(s.Records.size());
  for (const TRecord& r : s.Records) entries.push_back({TextOffset(r), static_cast<uint32_t>(r.Length), r.Id});
  std::vector<TRecord>().swap(s.Records);
  return entries;
}

std::vector<TMessageId> AppendToSpool(const std::string& path, const TMessageList& messages) {
  if (messages.empty()) return {};
  TSpoolAppend append(path);
  {
    TBusyCursorScope busy;
    for (std::string_view m : messages) append.Add(m);
  }
  std::vector<TMessageId> ids;
  for (const TSpoolEntry& e : append.Commit()) ids.push_back(e.Id);
  return ids;
}

void RecordQuit(const std::string& path, const std::vector<TMessageId>& ids) {
  const TSpoolGuard g(path);
  RecordQuitLocked(path, ids);
}

namespace {

// The job of a prepared QUIT record: the entry stays in use, and the file counts as having a QUIT
// under way, until it has run.
std::function<void()> PrepareJob(const std::string& path, std::function<void(const std::string& path)> write,
                                 std::function<void(const std::string&)> onError) {
  std::string key = LockKey(path);
  TFileLock& lock = UseFileLock(key);
  {
    std::lock_guard<std::mutex> g(lock.PendingGuard);
    ++lock.PendingDrops;
  }
  return [path, key = std::move(key), &lock, write = std::move(write), onError = std::move(onError)] {
    {
      std::lock_guard<std::mutex> g(lock.Mutex);
      try {
        write(path);
      } catch (const std::exception& e) {
        try {
          if (onError) onError(e.what());
        } catch (...) {
        }
      }
    }
    {
      std::lock_guard<std::mutex> g(lock.PendingGuard);
      --lock.PendingDrops;
      lock.DropsChanged.notify_all();
    }
    ReleaseFileLock(key);
  };
}

}  // namespace

namespace {

// A prepared QUIT record whose ids `ids` gives (with the file's lock held); an empty list is
// written only when `recordEmpty`. The space is reclaimed after it.
std::function<void()> PrepareRecordAndReclaim(const std::string& path, std::function<std::vector<TMessageId>()> ids,
                                              bool recordEmpty, std::function<void()> onRecorded,
                                              std::function<void(const std::string& why)> onError) {
  return PrepareJob(
      path,
      [ids = std::move(ids), recordEmpty, onRecorded = std::move(onRecorded), onError](const std::string& p) {
        const std::vector<TMessageId> list = ids ? ids() : std::vector<TMessageId>();
        if (recordEmpty || !list.empty()) RecordQuitLocked(p, list);
        if (onRecorded) onRecorded();
        // The reply has gone out: the space may be reclaimed now, off the reply's path.
        try {
          ReclaimLocked(p, true);
        } catch (const std::exception& e) {
          if (onError) onError(e.what());
        }
      },
      onError);
}

}  // namespace

std::function<void()> PrepareQuitRecord(const std::string& path, std::vector<TMessageId> ids,
                                        std::function<void()> onRecorded,
                                        std::function<void(const std::string& why)> onError) {
  auto shared = std::make_shared<std::vector<TMessageId>>(std::move(ids));
  return PrepareRecordAndReclaim(
      path, [shared] { return *shared; }, true, std::move(onRecorded), std::move(onError));
}

std::function<void()> PrepareQuitRecord(const std::string& path, std::function<std::vector<TMessageId>()> ids,
                                        std::function<void()> onRecorded,
                                        std::function<void(const std::string& why)> onError) {
  return PrepareRecordAndReclaim(path, std::move(ids), false, std::move(onRecorded), std::move(onError));
}

void DropFromSpool(const std::string& path, const std::vector<std::string_view>& handedOver) {
  if (handedOver.empty()) return;
  std::vector<TMessageId> ids;
  ids.reserve(handedOver.size());
  for (std::string_view m : handedOver) ids.push_back(MessageIdOf(m));
  const TSpoolGuard g(path);
  RecordQuitLocked(path, ids);
  ReclaimLocked(path, false);
}

std::function<void()> PrepareDropFromSpool(const std::string& path, std::vector<std::string_view> handedOver,
                                           std::shared_ptr<const void> keepAlive,
                                           std::function<void(const std::string& why)> onError) {
  return PrepareJob(
      path,
      [handedOver = std::move(handedOver), keepAlive = std::move(keepAlive)](const std::string& p) {
        if (handedOver.empty()) return;
        std::vector<TMessageId> ids;
        ids.reserve(handedOver.size());
        for (std::string_view m : handedOver) ids.push_back(MessageIdOf(m));
        RecordQuitLocked(p, ids);
        ReclaimLocked(p, false);
      },
      std::move(onError));
}

bool ReclaimSpool(const std::string& path, bool onlyPastHalf) {
  const TSpoolGuard g(path);
  return ReclaimLocked(path, onlyPastHalf);
}

void RewriteSpool(const std::string& path, const std::vector<std::string>& messages) {
  const TSpoolGuard g(path);
  Writing(path, [&] {
    uint64_t oldGeneration = 0, oldQuit = 0;
    if (const auto bytes = platform::ReadFileIfExists(SpoolQuitPath(path))) oldQuit = ParseQuitFile(*bytes).Generation;
    if (const auto bytes = platform::ReadFileIfExists(SpoolIndexPath(path))) oldGeneration = ParseIndex(*bytes).Generation;
    Remove(OpenMarkPath(path));
    if (messages.empty()) {
      Remove(path);
      Remove(SpoolIndexPath(path));
      Remove(SpoolQuitPath(path));
      Forget(path);
      return;
    }
    std::vector<TRecord> records;
    uint64_t at = 0;
    for (const std::string& m : messages) {
      records.push_back({at, m.size(), MessageIdOf(m)});
      at += RecordSize(m.size());
    }
    Replace(path, Records(messages), true);
    const auto stamp = platform::StampOf(path);
    if (!stamp) throw platform::FileError("cannot read " + path);
    const uint64_t generation = NewGeneration(oldGeneration, oldQuit);
    Replace(SpoolIndexPath(path), IndexFile(generation, records, *stamp));
    Remove(SpoolQuitPath(path));
    Remember(path, generation);
  });
}

TSpoolLease::TSpoolLease(const std::string& path) : key_(LockKey(path)) {
  std::lock_guard<std::mutex> g(FileLocksGuard());
  ++KnownStates()[key_].Leases;
}

TSpoolLease::~TSpoolLease() {
  std::lock_guard<std::mutex> g(FileLocksGuard());
  --KnownStates()[key_].Leases;
}

namespace spool_testing {

size_t TextComparisons() { return gTextComparisons.load(); }
size_t Digests() { return gDigests.load(); }

void SetDropHook(std::function<void(const std::string& path)> hook) {
  std::lock_guard<std::mutex> g(gHooksGuard);
  gDropHook = std::move(hook);
}

void SetWriteHook(std::function<TCut(const TSpoolWrite&)> hook) {
  std::lock_guard<std::mutex> g(gHooksGuard);
  gWriteHook = std::move(hook);
}

void SetPieceBytes(size_t bytes) {
  gAppendPiece = bytes ? bytes : 4u << 20;
  gReadWindow = bytes ? bytes : 1u << 20;
}

void ForgetState() {
  std::lock_guard<std::mutex> g(FileLocksGuard());
  for (auto& [key, state] : KnownStates()) state.Valid = false;
}

}  // namespace spool_testing
