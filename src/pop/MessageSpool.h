// The spool of a BBS mailbox: every message converted for it and not yet handed over in a session
// that ended with QUIT. Article files are deleted as they are converted, so without the spool a
// session that breaks off (the client gave up waiting, the connection dropped, the plug-in was
// stopped) would lose its messages for good. The next session for the mailbox offers the spooled
// messages first.
//
// On disk, in the mailbox directory:
// - QarnSpool.dat: the messages, records "Message <length>\r\n" + <length> bytes + "\r\n", appended
//   as messages arrive. Every release reads this layout; a record cut short by a crash is dropped
//   when the file is read.
// - QarnSpool.idx: per record its offset (64-bit), length and id (the SHA-1 of its text, which is
//   what UIDL shows), in blocks that each say which state of QarnSpool.dat (size and time of the
//   last write) they bring the index up to. An index that is missing, behind QarnSpool.dat or
//   disagrees with it is built again from QarnSpool.dat, hashing every record.
// - QarnSpool.quit: the QUIT records. Each holds the ids of the messages one QUIT removed and how
//   long QarnSpool.dat was then; each id removes the earliest record with that id that is not
//   removed yet and lies before that length. A record's id stands for its text, so identical texts
//   share an id, and a text fetched again after the QUIT is a new message.
// Removed records stay in QarnSpool.dat (so a release without the index offers them again) until
// their space is reclaimed: QarnSpool.dat is then written again with the records left, with a new
// index whose generation no earlier QUIT file names. Every write keeps the old state or the new
// one when the process ends in its middle.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/MessageList.h"

extern const char* const kSpoolFileName;       // in the mailbox directory
// The files beside it, named after it with other extensions (SpoolIndexPath, SpoolQuitPath: a
// spool elsewhere, such as a folder reading's, has its own).
extern const char* const kSpoolIndexFileName;
extern const char* const kSpoolQuitFileName;
extern const char* const kSpoolOpenFileName;  // while a long append is under way
std::string SpoolIndexPath(const std::string& spoolPath);
std::string SpoolQuitPath(const std::string& spoolPath);

// A message's id: the SHA-1 of its text.
using TMessageId = std::array<uint8_t, 20>;
// Ids are SHA-1 digests: any eight of their bytes make a good hash.
struct TMessageIdHash {
  size_t operator()(const TMessageId& id) const noexcept {
    uint64_t h = 0;
    for (size_t i = 0; i < 8; ++i) h = h << 8 | id[i];
    return static_cast<size_t>(h ^ (h >> 32));
  }
};
TMessageId MessageIdOf(std::string_view text);
// The id as UIDL shows it: 40 upper-case hexadecimal digits.
std::string UidlText(const TMessageId& id);
// The id a UIDL text names; nothing when it names none.
std::optional<TMessageId> MessageIdFromUidl(std::string_view text);

struct TSpoolContents {
  std::vector<std::string> Messages;  // the messages not removed, in the order they arrived
  std::vector<TMessageId> Ids;        // Ids[k] is the id of Messages[k]
  bool Damaged = false;  // the file ended in an incomplete or unreadable record
};

// Where a message lies in QarnSpool.dat: its text's offset and length, and its id. What a session
// keeps per message in place of the text, which it reads from the file when it sends it.
struct TSpoolEntry {
  uint64_t Offset;
  uint32_t Length;
  TMessageId Id;
};
struct TSpoolEntries {
  std::vector<TSpoolEntry> Entries;  // the messages not removed, in the order they arrived
  bool Damaged = false;
};

// Everything below serialises on one lock per spool file, so the service and a fetch never write
// one file at the same time, and one mailbox's spool work never waits for another's. All throw
// platform::FileError when a file cannot be used.

// The messages of the spool, read whole (for small spools and tests), writing nothing but the
// cut of a tail an append left uncommitted.
TSpoolContents ReadSpool(const std::string& path);
// ReadSpool, and puts the files in order: a damaged QarnSpool.dat has its bytes kept in a file named
// like it plus ".damaged" (appended, so earlier damage is not overwritten) and is written again
// with the readable records left; an index that does not describe QarnSpool.dat is built again.
// `Damaged` tells the caller to say so.
TSpoolContents RecoverSpool(const std::string& path);
// RecoverSpool, giving where the messages lie instead of their texts: reads the index and the
// QUIT records, and QarnSpool.dat only when the index must be built again (in pieces, never whole).
TSpoolEntries RecoverSpoolEntries(const std::string& path);

// The messages of one article file appended as they are made, joining the spool all together or
// not at all. They are gathered up to a few megabytes and written with one index block (the
// commit) when that is all; a longer run is written in pieces, holding the spool's lock from the
// first piece to the commit, with QarnSpool.open naming where it began: a process that ends before
// the commit leaves a tail that the next use of the spool cuts off. Destroyed without Commit (or
// after a failed Add), nothing of it stays. Add and Commit throw platform::FileError.
class TSpoolAppend {
 public:
  explicit TSpoolAppend(std::string path);
  ~TSpoolAppend();
  TSpoolAppend(const TSpoolAppend&) = delete;
  TSpoolAppend& operator=(const TSpoolAppend&) = delete;
  void Add(std::string_view message);  // its id is worked out here, once
  // Where the messages now lie (none for none added).
  std::vector<TSpoolEntry> Commit();

 private:
  struct TState;
  std::unique_ptr<TState> state_;
};

// Appends the messages (a TSpoolAppend of them), and their ids to the index. Returns the ids (each computed once, here).
std::vector<TMessageId> AppendToSpool(const std::string& path, const TMessageList& messages);
// Writes a QUIT record of `ids` and has it on the disk when it returns.
void RecordQuit(const std::string& path, const std::vector<TMessageId>& ids);
// RecordQuit as a job for another thread, so that the host's user-interface thread never waits
// for the disk. The QUIT counts as under way from this call on: every other use of the file (a
// fetch reading it back, appending, another QUIT) waits until the job has run. The job runs
// `onRecorded` once the record is durable (with the file's lock held), or `onError` instead when
// it could not be written, then reclaims the space when removed records pass half the file. It
// must be run exactly once and throws nothing.
std::function<void()> PrepareQuitRecord(const std::string& path, std::vector<TMessageId> ids,
                                        std::function<void()> onRecorded,
                                        std::function<void(const std::string& why)> onError);
// The same with the ids worked out by the job (with the file's lock held), so that the thread
// that prepares it does no work per message; no record is written when there are none.
std::function<void()> PrepareQuitRecord(const std::string& path, std::function<std::vector<TMessageId>()> ids,
                                        std::function<void()> onRecorded,
                                        std::function<void(const std::string& why)> onError);
// A QUIT record of the texts' ids, and the space reclaimed at once (unless the spool is in use).
void DropFromSpool(const std::string& path, const std::vector<std::string_view>& handedOver);
// DropFromSpool as a job for another thread (see PrepareQuitRecord); the ids are worked out by
// the job. `keepAlive` holds what `handedOver` points into until then.
std::function<void()> PrepareDropFromSpool(const std::string& path, std::vector<std::string_view> handedOver,
                                           std::shared_ptr<const void> keepAlive,
                                           std::function<void(const std::string& why)> onError);
// Writes QarnSpool.dat again with the records not removed, unless a TSpoolLease holds the spool;
// with `onlyPastHalf`, only when removed records take more than half of it. True when it did.
bool ReclaimSpool(const std::string& path, bool onlyPastHalf);
// Makes the spool hold exactly `messages` (used to cut off a damaged tail, and by tests).
void RewriteSpool(const std::string& path, const std::vector<std::string>& messages);

// While one lives, the records of the spool stay where they are: a session or fetch that has the
// spool's records in use takes one, and no reclaim moves them.
class TSpoolLease {
 public:
  explicit TSpoolLease(const std::string& path);
  ~TSpoolLease();
  TSpoolLease(const TSpoolLease&) = delete;
  TSpoolLease& operator=(const TSpoolLease&) = delete;

 private:
  std::string key_;
};

namespace spool_testing {
// How many times two messages were compared (by id) so far, and a function each QUIT record calls
// (with the file's lock held, once it has looked at the files) while set.
size_t TextComparisons();
// How many message ids (SHA-1 digests of texts) have been worked out so far.
size_t Digests();
void SetDropHook(std::function<void(const std::string& path)> hook);

// The process's end, cut in before, halfway through or after one of the spool's file writes. A
// hook sees each write before it is made; where it says so, the write is made that far and
// TExit is thrown (no cleanup runs, as none would in a process that ended).
enum class TCut { kNone, kBefore, kHalfway, kAfter };
struct TSpoolWrite {
  std::string Path;
  const char* Kind;  // "append", "append durably", "replace" (a temporary file, then renamed), "remove"
  size_t Size;
};
struct TExit {};
void SetWriteHook(std::function<TCut(const TSpoolWrite&)> hook);
// How many bytes an append gathers before it writes a piece, and a reading of QarnSpool.dat reads
// at once (0: as in use).
void SetPieceBytes(size_t bytes);
// Forgets what this process knows of every spool's files, as a new process would.
void ForgetState();
}  // namespace spool_testing
