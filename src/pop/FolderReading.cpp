/*
 * Fills and later empties a folder reading's holding spool. TFolderReadingSink takes each fetched
 * file's messages through a TDelivery into one TSpoolAppend on the holding spool, and Holds
 * consults the ids it commits alongside the mailbox's spool. StoreHeldMessages recovers the
 * holding spool's entries, gives each text to the host, and records the stored ones as QUIT in
 * batches. It moves refused messages into the mailbox's spool, then deletes the holding files.
 */
#include "pop/FolderReading.h"

#include <algorithm>
#include <vector>

#include "platform/Platform.h"

const char* const kFolderReadingFileName = "QarnRead.dat";

namespace {

// Read once per StoreHeldMessages call and clamped to at least 1. With 256, storing 600 messages
// writes QUIT records after the 256th and 512th, and one of 88 at the end.
std::atomic<size_t> gBatch{256};

// A failing status display must not stop the storing or its cleanup, so whatever the callback
// throws is dropped.
void Show(const std::function<void(const std::string&)>& show, const std::string& text) {
  try {
    if (show) show(text);
  } catch (...) {
  }
}

}  // namespace

class TFolderReadingSink::TDelivery : public TFileDelivery {
 public:
  TDelivery(TFolderReadingSink& owner) : owner_(owner), append_(owner.holdingPath_) {}
  void Add(std::string_view message) override { append_.Add(message); }
  bool Commit() override {
    // Only ids the append reports as committed join held_, so Holds never counts a message whose
    // append was undone.
    for (const TSpoolEntry& e : append_.Commit()) owner_.held_.insert(e.Id);
    return true;
  }

 private:
  TFolderReadingSink& owner_;
  TSpoolAppend append_;
};

TFolderReadingSink::TFolderReadingSink(std::string holdingPath, std::function<bool(std::string_view)> alreadyKept,
                                       std::atomic<bool>* running)
    : holdingPath_(std::move(holdingPath)), alreadyKept_(std::move(alreadyKept)), running_(running) {}

std::unique_ptr<TFileDelivery> TFolderReadingSink::BeginFile(size_t) { return std::make_unique<TDelivery>(*this); }

bool TFolderReadingSink::Append(const TMessageList& messages) {
  TDelivery delivery(*this);
  for (std::string_view m : messages) delivery.Add(m);
  return delivery.Commit();
}

void TFolderReadingSink::Complete() {
  if (running_) *running_ = false;
}

bool TFolderReadingSink::Holds(std::string_view message) {
  if (alreadyKept_ && alreadyKept_(message)) return true;
  // Set before the read, so an unreadable holding spool is not retried for each message; held_
  // then holds only what this sink committed since.
  if (!loaded_) {
    loaded_ = true;
    try {
      for (const TSpoolEntry& e : RecoverSpoolEntries(holdingPath_).Entries) held_.insert(e.Id);
    } catch (const std::exception&) {
      // Nothing held, then: the message is read again.
    }
  }
  return held_.count(MessageIdOf(message)) > 0;
}

size_t StoreHeldMessages(const std::string& holdingPath, const std::string& mailboxSpool,
                         const std::function<bool(const std::string& message)>& append,
                         const std::function<void(const std::string& text)>& showStatus) {
  TSpoolEntries held;
  try {
    held = RecoverSpoolEntries(holdingPath);
  } catch (const std::exception& e) {
    Show(showStatus, std::string("読み込んだ記事の一時ファイルを読めません: ") + e.what());
    return 0;
  }
  if (held.Entries.empty()) {
    // Still removes any index, QUIT file or open mark an earlier reading left.
    RewriteSpool(holdingPath, {});
    return 0;
  }
  size_t stored = 0, refused = 0;
  std::vector<TMessageId> gone;  // stored since the last record
  const size_t batch = std::max<size_t>(1, gBatch.load());
  TSpoolAppend keep(mailboxSpool);
  std::string keepError;
  try {
    platform::TFileReader reader(holdingPath);
    std::string text;
    for (const TSpoolEntry& e : held.Entries) {
      reader.ReadAt(e.Offset, e.Length, text);
      if (text.size() != e.Length) throw platform::FileError("cannot read " + holdingPath + ": cut short");
      std::string given = text;
      std::replace(given.begin(), given.end(), '\0', ' ');
      if (append(given)) {
        ++stored;
        gone.push_back(e.Id);
        if (gone.size() >= batch) {
          RecordQuit(holdingPath, gone);
          gone.clear();
        }
        continue;
      }
      ++refused;
      // After one failed keeping, nothing more is added to that append.
      if (keepError.empty()) {
        try {
          keep.Add(text);
        } catch (const std::exception& ex) {
          keepError = ex.what();
        }
      }
    }
    if (!gone.empty()) RecordQuit(holdingPath, gone);
  } catch (const std::exception& e) {
    // What was stored is recorded; the rest stays for the next reading.
    Show(showStatus, std::string("読み込んだ記事の一時ファイルを読めません: ") + e.what());
    // Messages stored since the last QUIT record stay in the holding spool and are offered again
    // next time.
    return stored;
  }
  if (refused > 0 && keepError.empty()) {
    try {
      keep.Commit();
    } catch (const std::exception& ex) {
      keepError = ex.what();
    }
  }
  if (refused > 0 && !keepError.empty()) {
    // They stay in the holding spool: the next reading offers them to the mail client again.
    Show(showStatus, "メールソフトが " + std::to_string(refused) + " 通の記事を受け取らず、保存もできませんでした: " +
                         keepError);
    return stored;
  }
  try {
    // Every holding file goes: stored messages were recorded and refused ones now sit in the
    // mailbox's spool.
    RewriteSpool(holdingPath, {});
  } catch (const std::exception& e) {
    Show(showStatus, std::string("読み込んだ記事の一時ファイルを削除できません: ") + e.what());
  }
  if (refused > 0)
    Show(showStatus, "メールソフトが " + std::to_string(refused) + " 通の記事を受け取りませんでした。次の受信で取り込みます");
  return stored;
}

namespace reading_testing {
void SetBatch(size_t messages) { gBatch = messages ? messages : 256; }
}  // namespace reading_testing
