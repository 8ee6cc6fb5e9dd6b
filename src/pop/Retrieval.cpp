#include "pop/Retrieval.h"

#include <algorithm>
#include <cstdint>
#include <iterator>

#include "pop/MessageSpool.h"

namespace {

const char kOk[] = "+OK\r\n";

void Show(const std::function<void(const std::string&)>& show, const std::string& text) {
  try {
    if (show) show(text);
  } catch (...) {
  }
}

std::vector<std::string> UidlTexts(const std::vector<TMessageId>& ids) {
  std::vector<std::string> texts;
  texts.reserve(ids.size());
  for (const TMessageId& id : ids) texts.push_back(UidlText(id));
  return texts;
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
    TSpoolContents contents = RecoverSpool(spoolPath_);
    if (contents.Damaged)
      Show(showStatus_, "POP3: 未取得メッセージの保存ファイルが壊れています。読めた分だけを使います (" + spoolPath_ +
                            ".damaged に保存しました)");
    std::vector<std::string> ids = UidlTexts(contents.Ids);
    std::lock_guard<std::mutex> g(lock_);
    lease_ = std::move(lease);
    messages_ = std::move(contents.Messages);
    totalBytes_ = 0;
    for (const std::string& m : messages_) totalBytes_ += m.size();
    uniqueIds_ = std::move(ids);
    held_.insert(uniqueIds_.begin(), uniqueIds_.end());
    places_.assign(messages_.size(), 0);
  } catch (const std::exception& e) {
    Show(showStatus_, std::string("POP3: 未取得メッセージの保存ファイルを読めません: ") + e.what());
  }
}

bool TRetrieval::Append(const TMessageList& messages) { return AppendInOrder(messages, SIZE_MAX); }

bool TRetrieval::AppendInOrder(const TMessageList& messages, size_t place) {
  LoadSpool();  // before this fetch's messages go into the file
  std::vector<std::string> ids;
  try {
    ids = UidlTexts(AppendToSpool(spoolPath_, messages));
  } catch (const std::exception& e) {
    Show(showStatus_, std::string("POP3: 未取得メッセージを保存できません: ") + e.what());
    return false;
  }
  std::lock_guard<std::mutex> g(lock_);
  held_.insert(ids.begin(), ids.end());
  if (done_) return true;  // answered already: the spool keeps them for the next session
  const size_t at = static_cast<size_t>(std::upper_bound(places_.begin(), places_.end(), place) - places_.begin());
  std::vector<std::string> texts;
  texts.reserve(messages.size());
  for (std::string_view m : messages) {
    texts.emplace_back(m);
    totalBytes_ += m.size();
  }
  messages_.insert(messages_.begin() + static_cast<std::ptrdiff_t>(at), std::make_move_iterator(texts.begin()),
                   std::make_move_iterator(texts.end()));
  uniqueIds_.insert(uniqueIds_.begin() + static_cast<std::ptrdiff_t>(at), std::make_move_iterator(ids.begin()),
                    std::make_move_iterator(ids.end()));
  places_.insert(places_.begin() + static_cast<std::ptrdiff_t>(at), messages.size(), place);
  return true;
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
  return messages_.size();
}

bool TRetrieval::Holds(std::string_view message) {
  LoadSpool();
  const std::string id = UidlText(MessageIdOf(message));
  std::lock_guard<std::mutex> g(lock_);
  return held_.count(id) > 0;
}

void TRetrieval::ReleaseSpool() {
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
