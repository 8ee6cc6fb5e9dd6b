#include "pop/Pop3Dialogue.h"

#include <algorithm>
#include <chrono>
#include <set>

#include "platform/Platform.h"
#include "pop/MessageSpool.h"

const char* const kPopGreeting = "+OK B2 WebBBS server ready.\r\n";

namespace {

const char kOk[] = "+OK\r\n";
const char kErr[] = "-ERR\r\n";

// Marks a handler of the service as running while it lives.
class THandling {
 public:
  explicit THandling(bool& flag) : flag_(flag) { flag_ = true; }
  ~THandling() { flag_ = false; }
  THandling(const THandling&) = delete;
  THandling& operator=(const THandling&) = delete;

 private:
  bool& flag_;
};

void Show(const std::function<void(const std::string&)>& show, const std::string& text) {
  try {
    if (show) show(text);
  } catch (...) {
  }
}

}  // namespace

// ---- TPopService ----

TPopService::TPopService(TPopEnvironment env) : env_(std::move(env)) {}

TPopService::~TPopService() {
  if (active_) Destroyed(active_);
}

void TPopService::Connected(TPopConnection* connection) {
  // A client that closed and reconnects at once must not find its own earlier session still in
  // the way: the end of that connection may simply not have been handled yet.
  if (active_ && active_->Gone()) {
    TPopConnection* previous = active_;
    Destroyed(previous);
    previous->Close();
  }
  if (active_ || connection->PeerAddress() != "127.0.0.1") {
    connection->Close();
    return;
  }
  active_ = connection;
  lastHeardMs_ = Now();
  connection->SendText(kPopGreeting);
}

int64_t TPopService::Now() const {
  if (env_.NowMs) return env_.NowMs();
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

void TPopService::CheckIdle() {
  if (!active_) return;
  const int64_t now = Now();
  if (current_ && answerByMs_ != 0 && now >= answerByMs_ && !current_->SpoolLoaded() && !loadingSpool_) {
    // The fetch reads the spool back only when it has its first messages. Reading it (maybe
    // hundreds of megabytes) is no work for this thread: another does, and the PASS is answered
    // at a later look once it has.
    loadingSpool_ = true;
    std::shared_ptr<TRetrieval> r = current_;
    bool started = false;
    if (env_.RunInBackground) {
      try {
        env_.RunInBackground([r] { r->LoadSpool(); });
        started = true;
      } catch (...) {
      }
    }
    if (!started) r->LoadSpool();
  }
  if (current_ && answerByMs_ != 0 && now >= answerByMs_ && current_->SpoolLoaded()) {
    answerByMs_ = 0;
    // A slow board must not make the mail client give up on the whole check.
    if (const auto offered = current_->AnswerNow())
      Show(env_.ShowStatus, "POP3: スクリプトがまだ動いています。ここまでの " + std::to_string(*offered) +
                                " 通を渡します。残りは次の受信で届きます。");
  }
  // A session that has said QUIT ends when its last replies have gone, or its peer stopped
  // taking them (the connection's own bound).
  if (env_.IdleLimitMs == 0 || quitState_) return;
  // A session waiting for its fetch is not idle: its silence counts from the fetch's end.
  for (const auto& r : waitingOn_) {
    if (!r->Done()) {
      lastHeardMs_ = now;
      return;
    }
  }
  if (now - lastHeardMs_ < static_cast<int64_t>(env_.IdleLimitMs)) return;
  TPopConnection* silent = active_;
  Destroyed(silent);  // the next client is served at once, whenever the end of this one arrives
  silent->Close();
  const unsigned minutes = env_.IdleLimitMs / 60000;
  Show(env_.ShowStatus, "POP3: " +
                            (minutes > 0 && env_.IdleLimitMs % 60000 == 0
                                 ? std::to_string(minutes) + "分間"
                                 : std::to_string((env_.IdleLimitMs + 999) / 1000) + "秒間") +
                            "何も送ってこない接続を閉じました (メッセージは次の受信で改めて渡します)");
}

void TPopService::Destroyed(TPopConnection* connection) {
  if (connection != active_) return;
  if (quitReply_) {
    quitReply_->Forget();  // a QUIT still being recorded answers no one now
    quitReply_.reset();
  }
  if (quitState_) EndQuit(connection);
  // A reply cut off in the middle hands nothing over; a message cut off so is offered again, and
  // the user hears so, as when its reply was still queued at QUIT. (The lines after it, a QUIT
  // among them, were never read: the session ends as one without QUIT.)
  if (long_ && long_->Kind == TLongReply::kRetr)
    Show(env_.ShowStatus,
         "POP3: メッセージ 1 通はメールソフトに送り終える前に接続が終わりました。次の受信で改めて渡します。");
  long_.reset();
  heldLines_.clear();
  for (const auto& r : waitingOn_) r->RemoveWaiter(connection);
  for (auto& r : waitingOn_) ReleaseSoon(std::move(r));
  waitingOn_.clear();
  ReleaseSoon(std::move(current_));
  current_.reset();
  handedOver_.clear();
  retrieved_.clear();
  active_ = nullptr;
}

void TPopService::ReleaseSoon(std::shared_ptr<const void> owner) {
  // Freeing a mailbox's messages (a few hundred thousand strings) takes tens of milliseconds:
  // the last owner lets go on another thread. One that others still hold is only let go of.
  if (!owner || owner.use_count() > 1 || !env_.RunInBackground) return;
  auto holder = std::make_shared<std::shared_ptr<const void>>(std::move(owner));
  try {
    env_.RunInBackground([holder] { holder->reset(); });
  } catch (...) {
    // No thread: freed here after all.
  }
}

void TPopService::Reply(const std::string& text) {
  room_ = text.size() < room_ ? room_ - text.size() : 0;
  if (active_) active_->SendText(text);
}

std::string TPopService::Argument(const std::string& line) {
  if (line.size() <= 5) return {};
  std::string arg = line.substr(5);
  const auto notBlank = [](char c) { return static_cast<unsigned char>(c) > 32; };
  size_t b = 0;
  while (b < arg.size() && !notBlank(arg[b])) ++b;
  size_t e = arg.size();
  while (e > b && !notBlank(arg[e - 1])) --e;
  return arg.substr(b, e - b);
}

void TPopService::LineReceived(TPopConnection* connection, const std::string& line) {
  if (connection != active_) return;
  lastHeardMs_ = Now();
  if (Replying() || handling_) {
    // Answered in order, once the reply before it has gone.
    heldLines_.push_back(line);
    return;
  }
  const THandling handling(handling_);
  room_ = connection->SendRoom();
  Dispatch(line);
  Pump();
}

void TPopService::Writable(TPopConnection* connection) {
  if (connection != active_ || handling_ || !Replying()) return;
  const THandling handling(handling_);
  room_ = connection->SendRoom();
  Pump();
}

void TPopService::Pump() {
  while (active_) {
    if (long_) {
      if (room_ == 0) break;
      std::string piece;
      bool last = false;
      try {
        last = NextPiece(room_, piece);
      } catch (const std::exception& e) {
        // The spool file cannot give the message: refused when nothing of it has gone, else the
        // connection ends (the client sees no end of the reply); either way it is offered again.
        Show(env_.ShowStatus, std::string("POP3: 未取得メッセージの保存ファイルを読めません: ") + e.what());
        if (!long_->Sent) {
          long_.reset();
          Reply("-ERR cannot read the message\r\n");
          continue;
        }
        TPopConnection* cut = active_;
        Destroyed(cut);
        cut->Close();
        break;
      }
      Reply(piece);
      if (long_) long_->Sent = true;
      lastHeardMs_ = Now();  // a client that takes the reply is not idle
      if (!active_ || !long_) break;
      if (!last) continue;
      // Handed over once the reply has gone (looked at when QUIT comes).
      if (long_->Kind == TLongReply::kRetr) retrieved_.push_back({long_->Index, active_->BytesGiven()});
      long_.reset();
      continue;
    }
    if (heldLines_.empty() || room_ == 0) break;
    const std::string line = std::move(heldLines_.front());
    heldLines_.pop_front();
    Dispatch(line);
  }
  if (active_ && Replying()) active_->AskForRoom();
}

bool TPopService::NextPiece(size_t room, std::string& piece) {
  TLongReply& r = *long_;
  TRetrieval& retrieval = *r.Retrieval;
  // A message that cannot be read is refused before anything of it goes.
  if (r.Kind == TLongReply::kRetr && !r.Started) retrieval.ReadText(r.Index, 0, 1);
  if (!r.Started) {
    piece += kOk;
    r.Started = true;
  }
  if (r.Kind == TLongReply::kRetr) {
    // Dot-stuffed as StuffedForRetr does, from where the last piece ended, read from the spool.
    const uint64_t size = retrieval.SizeOf(r.Index);
    while (r.Next < size && piece.size() < room) {
      const std::string_view chunk = retrieval.ReadText(r.Index, r.Next, room - piece.size());
      if (chunk.empty()) throw platform::FileError("cannot read " + retrieval.SpoolPath() + ": a message is cut short");
      for (size_t i = 0; i < chunk.size();) {
        if (r.AtLineStart && chunk[i] == '.') piece += '.';
        const size_t lf = chunk.find('\n', i);
        const size_t end = lf == std::string_view::npos ? chunk.size() : lf + 1;
        piece.append(chunk.data() + i, end - i);
        r.AtLineStart = chunk[end - 1] == '\n';
        i = end;
      }
      r.Next += chunk.size();
    }
    if (r.Next < size) return false;
    if (size > 0 && !r.AtLineStart) piece += "\r\n";
    piece += ".\r\n";
    return true;
  }
  const bool uidl = r.Kind == TLongReply::kUidl;
  const size_t count = retrieval.Count();
  // Whole lines, at least one a piece.
  while (r.Next < count) {
    const size_t k = r.Next;
    std::string line = std::to_string(k + 1) + " " +
                       (uidl ? UidlText(retrieval.IdOf(k)) : std::to_string(retrieval.SizeOf(k))) + "\r\n";
    if (piece.size() + line.size() > room && k > 0 && piece.size() > 0) break;
    piece += line;
    ++r.Next;
    if (uidl) HandOver(k);  // the client now knows this message and chooses whether to take it
  }
  if (r.Next < count) return false;
  piece += ".\r\n";
  return true;
}

void TPopService::StartLongReply(TLongReply reply) { long_ = std::move(reply); }

void TPopService::Dispatch(const std::string& line) {
  if (line.size() < 4) return Reply(kErr);
  const std::string command = line.substr(0, 4);
  if (command == "USER") {
    UserName = Argument(line);
    Reply(kOk);
  } else if (command == "PASS") {
    Pass();
  } else if (command == "STAT") {
    Stat();
  } else if (command == "DELE") {
    Dele(Argument(line));
  } else if (command == "LIST") {
    List();
  } else if (command == "UIDL") {
    Uidl();
  } else if (command == "RETR") {
    Retr(Argument(line));
  } else if (command == "QUIT") {
    Quit();
  } else {
    Reply(kErr);
  }
}

bool TPopService::Offered() const { return current_ && current_->Done(); }

void TPopService::Pass() {
  ReleaseSoon(std::move(current_));
  current_.reset();
  handedOver_.clear();
  retrieved_.clear();
  answerByMs_ = 0;
  for (auto it = waitingOn_.begin(); it != waitingOn_.end();) {
    if ((*it)->Done()) {
      ReleaseSoon(std::move(*it));
      it = waitingOn_.erase(it);
    } else {
      ++it;
    }
  }
  for (auto it = running_.begin(); it != running_.end();) {
    const auto r = it->second.lock();
    it = !r || r->Done() ? running_.erase(it) : std::next(it);
  }

  std::optional<std::string> mailbox;
  try {
    if (env_.FindUserMailbox) mailbox = env_.FindUserMailbox(UserName);
  } catch (...) {
  }
  if (!mailbox) {
    Reply("-ERR no BBS mailbox has this user ID\r\n");
    Show(env_.ShowStatus, "POP3: ユーザーID \"" + UserName + "\" の掲示板メールボックスが見つかりません");
    return;
  }

  // A fetch already running for this mailbox answers this PASS too: its scripts never run twice
  // at once.
  const auto running = running_.find(*mailbox);
  if (running != running_.end()) {
    if (auto r = running->second.lock(); r && r->AddWaiter(active_)) {
      current_ = r;
      waitingOn_.push_back(r);
      StartLoginWait();
      return;
    }
  }

  const std::string dataFolder = env_.DataFolder ? env_.DataFolder() : std::string();
  // The fetch reads the spool back itself (TRetrieval::LoadSpool), off this thread.
  auto r = std::make_shared<TRetrieval>(*mailbox, dataFolder + *mailbox + kSpoolFileName, env_.ShowStatus);
  r->AddWaiter(active_);
  current_ = r;
  waitingOn_.push_back(r);
  running_[*mailbox] = r;
  StartLoginWait();

  std::vector<std::string> folders;
  try {
    if (env_.ListBbsFolders) folders = env_.ListBbsFolders(*mailbox);
  } catch (...) {
  }
  try {
    if (!env_.StartRetrieval) throw std::runtime_error("no retrieval");
    env_.StartRetrieval(r, std::move(folders));
  } catch (const std::exception& e) {
    Show(env_.ShowStatus, std::string("POP3: 取得を開始できません: ") + e.what());
    r->Complete();
  } catch (...) {
    r->Complete();
  }
}

void TPopService::StartLoginWait() {
  unsigned wait = 0;
  try {
    if (env_.LoginWaitMs) wait = env_.LoginWaitMs();
  } catch (...) {
  }
  answerByMs_ = wait ? Now() + wait : 0;
  loadingSpool_ = false;
}

void TPopService::Stat() {
  if (!Offered()) return Reply(kErr);
  Reply("+OK " + std::to_string(current_->Count()) + " " + std::to_string(current_->TotalBytes()) + "\r\n");
}

void TPopService::List() {
  if (!Offered()) return Reply(kErr);
  TLongReply reply{TLongReply::kList, current_};
  StartLongReply(std::move(reply));
}

void TPopService::Uidl() {
  if (!Offered()) return Reply(kErr);
  TLongReply reply{TLongReply::kUidl, current_};
  StartLongReply(std::move(reply));
}

std::string TPopService::StuffedForRetr(const std::string& message) {
  std::string out;
  out.reserve(message.size() + message.size() / 64 + 16);
  out += kOk;
  size_t lineStart = 0;
  while (lineStart < message.size()) {
    size_t lf = message.find('\n', lineStart);
    const size_t end = lf == std::string::npos ? message.size() : lf + 1;
    if (message[lineStart] == '.') out += '.';
    out.append(message, lineStart, end - lineStart);
    lineStart = end;
  }
  // A text that does not end with its line end still gets the terminating line on a line of its
  // own.
  if (!message.empty() && message.back() != '\n') out += "\r\n";
  out += ".\r\n";
  return out;
}

std::optional<size_t> TPopService::MessageIndex(const std::string& argument) const {
  if (!Offered()) return std::nullopt;
  long long n = 0;
  if (!argument.empty() && argument.size() <= 18 && argument.find_first_not_of("0123456789") == std::string::npos)
    n = std::stoll(argument);
  if (n < 1 || static_cast<unsigned long long>(n) > current_->Count()) return std::nullopt;
  return static_cast<size_t>(n - 1);
}

void TPopService::HandOver(size_t index) {
  if (!Offered() || index >= current_->Count()) return;
  // Grown as UIDL goes, never sized to the whole mailbox at once.
  if (handedOver_.size() <= index) handedOver_.resize(index + 1, false);
  handedOver_[index] = true;
}

void TPopService::Retr(const std::string& argument) {
  const auto index = MessageIndex(argument);
  if (!index) return Reply(kErr);
  TLongReply reply{TLongReply::kRetr, current_};
  reply.Index = *index;
  StartLongReply(std::move(reply));
}

void TPopService::Dele(const std::string& argument) {
  // Answered "+OK" whatever the argument, as always; a message it names is let go of at QUIT.
  if (const auto index = MessageIndex(argument)) HandOver(*index);
  Reply(kOk);
}

void TPopService::Quit() {
  // Only what the client was given, or let go of, leaves the spool; the rest is offered again.
  // Which ones those are is worked out by the QUIT's job: here only what the session noted.
  std::shared_ptr<TQuitState> state;
  bool anything = false;
  if (Offered()) {
    const uint64_t accepted = active_ ? active_->BytesAccepted() : 0;
    // The RETR replies are noted in the order they were given: those still queued are the last.
    size_t gone = retrieved_.size();
    while (gone > 0 && retrieved_[gone - 1].End > accepted) --gone;
    state = std::make_shared<TQuitState>();
    state->Retrieval = current_;
    state->HandedOver = std::move(handedOver_);
    state->Gone.assign(retrieved_.begin(), retrieved_.begin() + static_cast<std::ptrdiff_t>(gone));
    anything = !state->HandedOver.empty() || gone > 0;
    current_->ReleaseSpool();  // the session is done with the spool's records
    if (gone < retrieved_.size()) {
      quitState_ = state;
      quitPending_.assign(retrieved_.begin() + static_cast<std::ptrdiff_t>(gone), retrieved_.end());
    }
  }
  ReleaseSoon(std::move(current_));
  current_.reset();
  handedOver_.clear();
  retrieved_.clear();
  if (!anything || !active_) {
    Reply(kOk);
    if (active_) active_->CloseAfterSend();
  } else {
    // "+OK" once the record is on the disk: a QUIT the client saw answered stays done.
    quitReply_ = std::make_shared<TQuitReply>();
    quitReply_->Connection = active_;
    RecordQuitSoon(
        state->Retrieval->SpoolPath(),
        [state] {
          const std::vector<bool> handed = state->Handed();
          std::vector<TMessageId> ids;
          for (size_t k = 0; k < handed.size(); ++k)
            if (handed[k]) ids.push_back(state->Retrieval->IdOf(k));
          return ids;
        },
        quitReply_);
  }
  ReleaseSoon(std::move(state));
}

std::vector<bool> TPopService::TQuitState::Handed() const {
  std::vector<bool> handed = HandedOver;
  handed.resize(Retrieval->Count(), false);
  for (const TSentReply& r : Gone) handed[r.Index] = true;
  return handed;
}

void TPopService::TQuitReply::Send(const char* text) {
  std::lock_guard<std::mutex> g(Lock);
  if (Sent) return;
  Sent = true;
  if (!Connection) return;
  Connection->SendText(text);
  Connection->CloseAfterSend();
}

void TPopService::TQuitReply::Forget() {
  std::lock_guard<std::mutex> g(Lock);
  Connection = nullptr;
}

void TPopService::EndQuit(TPopConnection* connection) {
  std::shared_ptr<TQuitState> state = std::move(quitState_);
  std::vector<TSentReply> pending = std::move(quitPending_);
  quitState_.reset();
  quitPending_.clear();
  const uint64_t accepted = connection->BytesAccepted();
  const auto show = env_.ShowStatus;
  RecordQuitSoon(
      state->Retrieval->SpoolPath(),
      [state, pending = std::move(pending), accepted, show] {
        // A message the QUIT handed over already is not removed twice.
        const std::vector<bool> handed = state->Handed();
        std::set<size_t> gone, kept;
        for (const TSentReply& r : pending)
          if (!handed[r.Index]) (r.End <= accepted ? gone : kept).insert(r.Index);
        std::vector<TMessageId> late;
        for (const size_t k : gone) late.push_back(state->Retrieval->IdOf(k));
        size_t keptCount = 0;
        for (const size_t k : kept) keptCount += gone.count(k) ? 0 : 1;
        if (keptCount > 0)
          Show(show, "POP3: メッセージ " + std::to_string(keptCount) +
                         " 通はメールソフトに送り終える前に接続が終わりました。次の受信で改めて渡します。");
        return late;
      },
      nullptr);
  ReleaseSoon(std::move(state));
}

void TPopService::RecordQuitSoon(const std::string& spoolPath, std::function<std::vector<TMessageId>()> ids,
                                 std::shared_ptr<TQuitReply> reply) {
  // Waiting for the disk is no work for the host's user-interface thread: the record is written
  // on another thread, and counts as under way from here on, so that a fetch that follows reads
  // the spool only once it is written.
  const auto show = env_.ShowStatus;
  auto job = PrepareQuitRecord(
      spoolPath, std::move(ids),
      [reply] {
        if (reply) reply->Send(kOk);
      },
      [show, reply](const std::string& why) {
        Show(show, "POP3: 未取得メッセージの保存ファイルを更新できません: " + why);
        // Nothing was removed: the client hears so, and is offered the messages again.
        if (reply) reply->Send("-ERR some messages were not removed\r\n");
      });
  bool started = false;
  if (env_.RunInBackground) {
    try {
      env_.RunInBackground(job);
      started = true;
    } catch (...) {
    }
  }
  if (!started) job();
}
