#include "pop/Retrieval.h"

#include <algorithm>
#include <cstdint>
#include <iterator>

#include "pop/MessageSpool.h"

namespace {

const char kOk[] = "+OK\r\n";
// How much a read of a message's text reads ahead, for the messages sent after it.
constexpr size_t kReadAhead = 256 * 1024;

void Show(const std::function<void(const std::string&)>& show, const std::string& text) {
  try {
    if (show) show(text);
  } catch (...) {
  }
}

}  // namespace

TRetrieval::TRetrieval(std::string mailbox, std::string spoolPath, std::function<void(const std::string&)> showStatus)
    : mailbox_(std::move(mailbox)), spoolPath_(std::move(spoolPath)), showStatus_(std::move(showStatus)) {}

void TRetrieval::LoadSpool() {
  std::call_once(spoolLoaded_, [this] {
    ReadBackSpool();
    loaded_ = true;
  });
}

void TRetrieval::ReadBackSpool() {
  try {
    // Held before reading: no reclaim moves the records between the reading and the holding.
    auto lease = std::make_unique<TSpoolLease>(spoolPath_);
    TSpoolEntries spooled = RecoverSpoolEntries(spoolPath_);
    if (spooled.Damaged)
      Show(showStatus_, "POP3: 未取得メッセージの保存ファイルが壊れています。読めた分だけを使います (" + spoolPath_ +
                            ".damaged に保存しました)");
    {
      std::lock_guard<std::mutex> g(lock_);
      lease_ = std::move(lease);
    }
    Take(spooled.Entries, 0);
  } catch (const std::exception& e) {
    Show(showStatus_, std::string("POP3: 未取得メッセージの保存ファイルを読めません: ") + e.what());
  }
}

void TRetrieval::Take(const std::vector<TSpoolEntry>& entries, size_t place) {
  // What the host's thread may wait for (lock_, which Done takes) is held for no work that grows
  // with the file: the ids go into the set under a lock of their own, the entries are made
  // outside and only moved or spliced in.
  {
    std::lock_guard<std::mutex> g(heldLock_);
    for (const TSpoolEntry& e : entries) held_.push_back(e.Id);
  }
  {
    std::lock_guard<std::mutex> g(lock_);
    if (done_) return;  // answered already: the spool keeps them for the next session
  }
  const uint32_t p = static_cast<uint32_t>(std::min<size_t>(place, UINT32_MAX));
  std::vector<TEntry> added;
  added.reserve(entries.size());
  uint64_t bytes = 0;
  for (const TSpoolEntry& e : entries) {
    added.push_back({e.Offset, e.Length, p, e.Id});
    bytes += e.Length;
  }
  std::unique_ptr<platform::TFileReader> reader;
  if (!entries.empty()) {
    // Opened while the records are known to be where the entries say: a spool file written anew
    // later (under another name, then renamed) leaves this one reading the records it was given.
    try {
      reader = std::make_unique<platform::TFileReader>(spoolPath_);
    } catch (const std::exception&) {
      // Tried again when a text is read.
    }
  }
  std::lock_guard<std::mutex> g(lock_);
  if (done_) return;  // answered meanwhile
  if (!reader_) reader_ = std::move(reader);
  totalBytes_ += bytes;
  if (entries_.empty()) {
    entries_.swap(added);
    return;
  }
  const auto at = std::upper_bound(entries_.begin(), entries_.end(), p,
                                   [](uint32_t value, const TEntry& e) { return value < e.Place; });
  entries_.insert(at, added.begin(), added.end());
}

bool TRetrieval::Append(const TMessageList& messages) { return AppendInOrder(messages, SIZE_MAX); }

bool TRetrieval::AppendInOrder(const TMessageList& messages, size_t place) {
  std::unique_ptr<TFileDelivery> delivery = BeginFile(place);
  try {
    for (std::string_view m : messages) delivery->Add(m);
  } catch (const std::exception& e) {
    Show(showStatus_, std::string("POP3: 未取得メッセージを保存できません: ") + e.what());
    return false;
  }
  return delivery->Commit();
}

// One file's messages: into the spool as they come, offered once all are there.
class TRetrieval::TDelivery : public TFileDelivery {
 public:
  TDelivery(TRetrieval& owner, size_t place) : owner_(owner), place_(place), append_(owner.spoolPath_) {}
  void Add(std::string_view message) override { append_.Add(message); }
  bool Commit() override {
    std::vector<TSpoolEntry> entries;
    try {
      entries = append_.Commit();
    } catch (const std::exception& e) {
      Show(owner_.showStatus_, std::string("POP3: 未取得メッセージを保存できません: ") + e.what());
      return false;
    }
    owner_.Take(entries, place_);
    return true;
  }

 private:
  TRetrieval& owner_;
  const size_t place_;
  TSpoolAppend append_;
};

std::unique_ptr<TFileDelivery> TRetrieval::BeginFile(size_t place) {
  LoadSpool();  // before this fetch's messages go into the file
  return std::make_unique<TDelivery>(*this, place);
}

void TRetrieval::Complete() {
  LoadSpool();
  std::lock_guard<std::mutex> g(lock_);
  done_ = true;
  for (TPopConnection* waiter : waiters_) waiter->SendText(kOk);
  waiters_.clear();
}

std::optional<size_t> TRetrieval::AnswerNow() {
  LoadSpool();  // at once when the fetch has read it already, as it does first
  std::lock_guard<std::mutex> g(lock_);
  if (done_) return std::nullopt;
  done_ = true;
  for (TPopConnection* waiter : waiters_) waiter->SendText(kOk);
  waiters_.clear();
  return entries_.size();
}

bool TRetrieval::Holds(std::string_view message) {
  LoadSpool();
  const TMessageId id = MessageIdOf(message);
  std::lock_guard<std::mutex> g(heldLock_);
  // Sorted when asked (a taken file left by an earlier fetch: rare), the ids that came since merged
  // in: one list of 20 bytes an id, no allocation per message.
  if (heldSorted_ < held_.size()) {
    const auto middle = held_.begin() + static_cast<std::ptrdiff_t>(heldSorted_);
    std::sort(middle, held_.end());
    std::inplace_merge(held_.begin(), middle, held_.end());
    heldSorted_ = held_.size();
  }
  return std::binary_search(held_.begin(), held_.end(), id);
}

std::string_view TRetrieval::ReadText(size_t k, uint64_t from, size_t length) {
  const TEntry& e = entries_[k];
  if (from >= e.Length) return {};
  length = static_cast<size_t>(std::min<uint64_t>(length, e.Length - from));
  const uint64_t at = e.Offset + from;
  if (at < readAheadAt_ || at + length > readAheadAt_ + readAhead_.size()) {
    if (!reader_) reader_ = std::make_unique<platform::TFileReader>(spoolPath_);
    readAheadAt_ = at;
    reader_->ReadAt(at, std::max(length, kReadAhead), readAhead_);
    if (readAhead_.size() < length) {
      readAhead_.clear();
      throw platform::FileError("cannot read " + spoolPath_ + ": a message is cut short");
    }
  }
  return std::string_view(readAhead_.data() + (at - readAheadAt_), length);
}

std::vector<std::string> TRetrieval::Messages() {
  std::vector<std::string> texts;
  texts.reserve(entries_.size());
  for (size_t k = 0; k < entries_.size(); ++k) texts.emplace_back(ReadText(k, 0, entries_[k].Length));
  return texts;
}

std::vector<std::string> TRetrieval::UniqueIds() const {
  std::vector<std::string> texts;
  texts.reserve(entries_.size());
  for (const TEntry& e : entries_) texts.push_back(UidlText(e.Id));
  return texts;
}

void TRetrieval::ReleaseSpool() {
  reader_.reset();
  std::string().swap(readAhead_);
  std::unique_ptr<TSpoolLease> lease;
  std::lock_guard<std::mutex> g(lock_);
  lease = std::move(lease_);
}

bool TRetrieval::AddWaiter(TPopConnection* connection) {
  std::lock_guard<std::mutex> g(lock_);
  if (done_) return false;
  waiters_.push_back(connection);
  return true;
}

void TRetrieval::RemoveWaiter(TPopConnection* connection) {
  std::lock_guard<std::mutex> g(lock_);
  for (auto it = waiters_.begin(); it != waiters_.end();)
    it = *it == connection ? waiters_.erase(it) : it + 1;
}

bool TRetrieval::Done() const {
  std::lock_guard<std::mutex> g(lock_);
  return done_;
}
