#include "net/TlsSocket.h"

#include <algorithm>
#include <exception>

#include "net/TlsRecords.h"

struct TTlsSocket::TChannel {
  // Shared by both threads, under `lock`.
  std::mutex lock;
  bool cancelled = false;  // the connection is closed: its work is dropped and nothing posted back
  bool queued = false;     // there is work for the working thread
  std::string cipherIn;    // received, not yet taken
  std::string plainOut;    // the user's data, not yet taken

  // Set before the channel is shared, read only afterwards.
  std::string serverName;
  TTlsEngineFactory factory;

  // The working thread's own: one run at a time, under `runLock`.
  std::mutex runLock;
  enum class TPhase { Start, Handshake, Open, Over } phase = TPhase::Start;
  std::unique_ptr<TTlsEngine> engine;
  std::string pending;     // received bytes the engine has not used yet
  bool anyRecord = false;  // a well-formed record has arrived
};

struct TTlsSocket::TResults {
  std::string toSend;
  std::string plain;
  size_t cipherTaken = 0;  // received bytes the run took from the channel
  size_t plainTaken = 0;   // bytes of the user's data the run protected
  bool handshakeDone = false;  // and the certificate found good
  bool peerClosed = false;
  TTlsFailure failure;
};

TTlsSocket::TTlsSocket(std::unique_ptr<TClientSocket> inner, TTlsEngineFactory factory)
    : inner_(std::move(inner)), factory_(std::move(factory)) {
  inner_->SetHandler(this);
}

TTlsSocket::~TTlsSocket() {
  handler_ = nullptr;
  try {
    DropChannel();
    inner_->SetHandler(nullptr);
  } catch (...) {
  }
}

bool TTlsSocket::DnsLookup(const std::string& host, std::string& message) {
  inner_->LocalAddr = LocalAddr;
  return inner_->DnsLookup(host, message);
}
std::string TTlsSocket::DnsResult() const { return inner_->DnsResult(); }
void TTlsSocket::CancelDnsLookup() { inner_->CancelDnsLookup(); }
std::string TTlsSocket::ErrorText(int code) const { return inner_->ErrorText(code); }
void TTlsSocket::PostToOwner(std::function<void()> call) { inner_->PostToOwner(std::move(call)); }
bool TTlsSocket::OnOwnerThread() const { return inner_->OnOwnerThread(); }
void TTlsSocket::ProcessMessages(bool onlyOwn, unsigned waitMs) { inner_->ProcessMessages(onlyOwn, waitMs); }

int TTlsSocket::Connect(const std::string& address, const std::string& port) {
  DropChannel();
  mode_ = TMode::Plain;
  plainIn_.clear();
  plainPos_ = 0;
  backlog_ = plainQueued_ = 0;
  userSendPending_ = innerClosed_ = false;
  closeReported_ = true;  // until the connection is made
  inner_->LocalAddr = LocalAddr;
  return inner_->Connect(address, port);
}

bool TTlsSocket::IsConnected() const { return inner_->IsConnected() && mode_ != TMode::Failed && !innerClosed_; }

bool TTlsSocket::StartTls(const std::string& serverName) {
  if (mode_ != TMode::Plain || !inner_->IsConnected() || innerClosed_) return false;
  auto channel = std::make_shared<TChannel>();
  channel->serverName = serverName;
  channel->factory = factory_;
  channel->queued = true;  // the first step makes the ClientHello
  {
    std::lock_guard<std::mutex> lock(channelLock_);
    channel_ = channel;
  }
  mode_ = TMode::Handshaking;
  plainIn_.clear();
  plainPos_ = 0;
  backlog_ = plainQueued_ = 0;
  userSendPending_ = false;
  Signal();
  return true;
}

void TTlsSocket::SetWorkSignal(std::function<void()> signal) { workSignal_ = std::move(signal); }

bool TTlsSocket::HasWork() const {
  std::shared_ptr<TChannel> channel;
  {
    std::lock_guard<std::mutex> lock(channelLock_);
    channel = channel_;
  }
  if (!channel) return false;
  std::lock_guard<std::mutex> lock(channel->lock);
  return channel->queued && !channel->cancelled;
}

void TTlsSocket::Signal() {
  if (workSignal_) {
    workSignal_();
    return;
  }
  // No thread waits for this socket's user: the work runs on this thread, from its message loop.
  // (The call dies with the plain socket's queue, so it never outlives this object.)
  inner_->PostToOwner([this] { RunWork(); });
}

void TTlsSocket::DropChannel() {
  std::shared_ptr<TChannel> channel;
  {
    std::lock_guard<std::mutex> lock(channelLock_);
    channel.swap(channel_);
  }
  if (!channel) return;
  std::lock_guard<std::mutex> lock(channel->lock);
  channel->cancelled = true;
}

void TTlsSocket::Send(const char* data, size_t length) {
  if (mode_ == TMode::Plain) {
    inner_->Send(data, length);
    return;
  }
  // Before the handshake and the certificate check have succeeded, nothing the user gives goes out.
  if (mode_ != TMode::Open || !data || length == 0) return;
  std::shared_ptr<TChannel> channel = channel_;
  if (!channel) return;
  {
    std::lock_guard<std::mutex> lock(channel->lock);
    channel->plainOut.append(data, length);
    channel->queued = true;
  }
  plainQueued_ += length;
  userSendPending_ = true;
  Signal();
}

int TTlsSocket::Receive(char* buffer, size_t length) {
  if (mode_ == TMode::Plain) return inner_->Receive(buffer, length);
  if (!buffer || length == 0) return 0;
  const size_t n = std::min(length, plainIn_.size() - plainPos_);
  std::copy(plainIn_.data() + plainPos_, plainIn_.data() + plainPos_ + n, buffer);
  plainPos_ += n;
  if (plainPos_ == plainIn_.size()) {
    plainIn_.clear();
    plainPos_ = 0;
  }
  return static_cast<int>(n);
}

void TTlsSocket::Close() {
  DropChannel();
  mode_ = TMode::Plain;
  plainIn_.clear();
  plainPos_ = 0;
  backlog_ = plainQueued_ = 0;
  userSendPending_ = false;
  closing_ = true;
  try {
    inner_->Close();  // an open connection reports through SocketSessionClosed
  } catch (...) {
    closing_ = false;
    throw;
  }
  closing_ = false;
  // The peer had closed before, and that close waited for the last records: it is reported now.
  if (innerClosed_) ReportClosed();
}

void TTlsSocket::ReportClosed() {
  innerClosed_ = false;
  if (closeReported_) return;
  closeReported_ = true;
  Dispatch([](TClientSocketHandler& h) { h.SocketSessionClosed(0); });
}

// ---- The plain socket's events ----

void TTlsSocket::SocketDnsLookupDone(int error) {
  Dispatch([error](TClientSocketHandler& h) { h.SocketDnsLookupDone(error); });
}

void TTlsSocket::SocketSessionConnected(int error) {
  if (!error) closeReported_ = false;
  Dispatch([error](TClientSocketHandler& h) { h.SocketSessionConnected(error); });
}

void TTlsSocket::SocketDataSent(int error) {
  if (mode_ == TMode::Plain) {
    Dispatch([error](TClientSocketHandler& h) { h.SocketDataSent(error); });
    return;
  }
  // Everything handed to the plain socket has gone out; the user's data too once none of it is
  // still waiting to become records.
  if (mode_ == TMode::Open && userSendPending_ && plainQueued_ == 0) {
    userSendPending_ = false;
    Dispatch([error](TClientSocketHandler& h) { h.SocketDataSent(error); });
  }
}

void TTlsSocket::SocketDataAvailable(int error) {
  if (mode_ == TMode::Plain) {
    Dispatch([error](TClientSocketHandler& h) { h.SocketDataAvailable(error); });
    return;
  }
  // Everything there is is read at once: the plain socket reports a close only after its data,
  // and what is left unread then would be lost.
  std::string received;
  char buffer[16384];
  for (;;) {
    const int n = inner_->Receive(buffer, sizeof buffer);
    if (n <= 0) break;
    received.append(buffer, static_cast<size_t>(n));
  }
  std::shared_ptr<TChannel> channel = channel_;
  if (received.empty() || mode_ == TMode::Failed || !channel) return;
  backlog_ += received.size();
  if (backlog_ > kMaxBacklog) {
    Close();
    return;
  }
  {
    std::lock_guard<std::mutex> lock(channel->lock);
    channel->cipherIn += received;
    channel->queued = true;
  }
  Signal();
}

void TTlsSocket::SocketSessionClosed(int error) {
  if (mode_ == TMode::Plain || closing_ || mode_ == TMode::Failed) {
    ReportClosed();
    return;
  }
  // The peer has closed. What it sent before may still be with the working thread: the close is
  // told once that has come back.
  innerClosed_ = true;
  if (backlog_ > 0 || HasWork()) return;
  if (mode_ == TMode::Handshaking) {
    mode_ = TMode::Failed;
    TTlsFailure failure{TTlsFailureKind::Handshake, 0, "connection closed during the handshake"};
    Dispatch([&failure](TClientSocketHandler& h) { h.SocketTlsDone(failure); });
  }
  ReportClosed();
}

// ---- The working thread ----

void TTlsSocket::RunWork() {
  std::shared_ptr<TChannel> channel;
  {
    std::lock_guard<std::mutex> lock(channelLock_);
    channel = channel_;
  }
  if (!channel) return;
  std::lock_guard<std::mutex> run(channel->runLock);
  {
    std::lock_guard<std::mutex> lock(channel->lock);
    if (channel->cancelled || !channel->queued) return;
  }
  auto results = std::make_shared<TResults>();
  try {
    Work(*channel, *results);
  } catch (const std::exception& e) {
    results->failure = {TTlsFailureKind::Protocol, 0, e.what()};
    channel->phase = TChannel::TPhase::Over;
  } catch (...) {
    results->failure = {TTlsFailureKind::Protocol, 0, "unknown error"};
    channel->phase = TChannel::TPhase::Over;
  }
  // Under the channel's lock: a close on the owning thread either came before (nothing is posted)
  // or waits until the results are on their way (and drops them when they arrive).
  std::lock_guard<std::mutex> lock(channel->lock);
  if (channel->cancelled) return;
  inner_->PostToOwner([this, channel, results] { TakeResults(channel, *results); });
}

void TTlsSocket::Work(TChannel& ch, TResults& r) {
  using TPhase = TChannel::TPhase;
  std::string plainOut;
  {
    std::lock_guard<std::mutex> lock(ch.lock);
    r.cipherTaken = ch.cipherIn.size();
    ch.pending += ch.cipherIn;
    ch.cipherIn.clear();
    plainOut.swap(ch.plainOut);
    ch.queued = false;
  }
  r.plainTaken = plainOut.size();
  if (ch.phase == TPhase::Over) return;

  if (ch.phase == TPhase::Start) {
    ch.engine = ch.factory ? ch.factory(ch.serverName, r.failure) : nullptr;
    if (!ch.engine) {
      if (!r.failure) r.failure = {TTlsFailureKind::Unavailable, 0, "no TLS engine"};
      ch.phase = TPhase::Over;
      return;
    }
    size_t consumed = 0;
    if (ch.engine->Handshake(std::string(), consumed, r.toSend, r.failure) == TTlsEngine::TStep::Failed) {
      ch.phase = TPhase::Over;
      return;
    }
    ch.phase = TPhase::Handshake;
  }

  const auto wholeRecords = [&ch](TTlsFailureKind malformed, TTlsFailure& failure, size_t& whole) {
    const TTlsRecordScan scan =
        ScanTlsRecords(reinterpret_cast<const uint8_t*>(ch.pending.data()), ch.pending.size());
    whole = scan.WholeBytes;
    if (scan.Malformed && whole == 0) {
      failure = {malformed, 0, "not a TLS record"};
      ch.phase = TChannel::TPhase::Over;
      return false;
    }
    if (whole) ch.anyRecord = true;
    return true;
  };

  while (ch.phase == TPhase::Handshake) {
    size_t whole = 0;
    if (!wholeRecords(ch.anyRecord ? TTlsFailureKind::Handshake : TTlsFailureKind::NotTls, r.failure, whole)) return;
    if (!whole) return;  // the rest of a record is still on its way
    const std::string records = ch.pending.substr(0, whole);
    size_t consumed = 0;
    const TTlsEngine::TStep step = ch.engine->Handshake(records, consumed, r.toSend, r.failure);
    if (step == TTlsEngine::TStep::Failed) {
      ch.phase = TPhase::Over;
      return;
    }
    ch.pending.erase(0, std::min(consumed, records.size()));
    if (step == TTlsEngine::TStep::Done) {
      if (!ch.engine->VerifyServer(r.failure)) {
        // The handshake's last words stay unsaid: nothing more goes to a server not trusted.
        r.toSend.clear();
        ch.phase = TPhase::Over;
        return;
      }
      ch.phase = TPhase::Open;
      r.handshakeDone = true;
      break;
    }
    if (consumed == 0) return;  // the engine waits for a message that spans more records
  }

  while (ch.phase == TPhase::Open) {
    size_t whole = 0;
    if (!wholeRecords(TTlsFailureKind::Protocol, r.failure, whole)) return;
    if (!whole) break;
    const std::string records = ch.pending.substr(0, whole);
    size_t consumed = 0;
    const TTlsEngine::TOpened opened = ch.engine->Decrypt(records, consumed, r.plain, r.toSend, r.failure);
    if (opened == TTlsEngine::TOpened::Failed) {
      ch.phase = TPhase::Over;
      return;
    }
    ch.pending.erase(0, std::min(consumed, records.size()));
    if (opened == TTlsEngine::TOpened::PeerClosed) {
      r.peerClosed = true;
      ch.phase = TPhase::Over;
      return;
    }
    if (consumed == 0) break;
  }
  if (ch.phase == TPhase::Open && !plainOut.empty() &&
      !ch.engine->Encrypt(plainOut.data(), plainOut.size(), r.toSend, r.failure))
    ch.phase = TPhase::Over;
}

// ---- Back on the owning thread ----

void TTlsSocket::TakeResults(const std::shared_ptr<TChannel>& channel, TResults& r) {
  if (channel != channel_) return;  // that connection has been closed since
  backlog_ -= std::min(backlog_, r.cipherTaken);
  plainQueued_ -= std::min(plainQueued_, r.plainTaken);
  if (!r.toSend.empty()) inner_->Send(r.toSend.data(), r.toSend.size());
  if (mode_ == TMode::Handshaking) {
    if (r.failure) {
      mode_ = TMode::Failed;
      Dispatch([&r](TClientSocketHandler& h) { h.SocketTlsDone(r.failure); });
      if (channel == channel_ && innerClosed_) ReportClosed();
      return;
    }
    if (r.handshakeDone) {
      mode_ = TMode::Open;
      Dispatch([](TClientSocketHandler& h) { h.SocketTlsDone(TTlsFailure()); });
      if (channel != channel_) return;
    }
  }
  if (mode_ == TMode::Open) {
    if (!r.plain.empty()) {
      plainIn_ += r.plain;
      Dispatch([](TClientSocketHandler& h) { h.SocketDataAvailable(0); });
      if (channel != channel_) return;
    }
    if (r.failure || r.peerClosed) {
      // A record that cannot be opened, or the peer's close_notify: the connection is over.
      Close();
      return;
    }
  }
  if (innerClosed_ && backlog_ == 0 && !HasWork()) {
    if (mode_ == TMode::Handshaking) {
      mode_ = TMode::Failed;
      TTlsFailure failure{TTlsFailureKind::Handshake, 0, "connection closed during the handshake"};
      Dispatch([&failure](TClientSocketHandler& h) { h.SocketTlsDone(failure); });
      if (channel != channel_) return;
    }
    ReportClosed();
  }
}
