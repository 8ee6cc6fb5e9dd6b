/*
 * Drives one HTTP/1.0 request at a time over an event-driven socket. DoRequestAsync clears the
 * results, SetTargets picks a direct route, a plain proxy or a CONNECT tunnel, and Login starts
 * the DNS lookup. The socket's reports then move the request through connecting, the tunnel
 * answer, TLS, sending header and body, reading header and body, and the close; a Location answer
 * loops back through DoRelocation and Login. The end comes through EndRequest or SetReady, which
 * set state_ to Ready under readyMutex_ and wake readyChanged_; the synchronous calls wait in
 * WaitRequestDone.
 */
#include "posting/HttpClient.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "common/Text.h"

namespace {

std::string Lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

std::string Upper(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

// A decimal number, optionally signed; anything else is an error of the response.
int64_t ParseNumber(const std::string& text) {
  size_t i = 0;
  bool negative = false;
  // A lone sign or an empty text throws; "+12" gives 12 and "-7" gives -7.
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  if (i >= text.size()) throw EHttpException("not a number: " + text, 0);
  int64_t value = 0;
  for (; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') throw EHttpException("not a number: " + text, 0);
    // Checked before each multiply, so value*10+9 can never exceed INT64_MAX.
    if (value > (INT64_MAX - 9) / 10) throw EHttpException("number too large: " + text, 0);
    value = value * 10 + (text[i] - '0');
  }
  return negative ? -value : value;
}

int64_t NowMs() {
  // Uses a steady clock, so changing the system time neither fires nor delays a timeout.
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

bool SameIgnoringCase(const std::string& a, const char* b) { return Lower(a) == b; }

// "HTTP/1." and a digit: the status line of every HTTP/1.x server.
bool IsStatusLine(const std::string& line) {
  return line.size() >= 8 && line.compare(0, 7, "HTTP/1.") == 0 && line[7] >= '0' && line[7] <= '9';
}

}  // namespace

// Compares the text seen so far with both prefixes at once and decides as soon as one full prefix
// is there. "HTTP/1.1 200" gives StatusLine, "<html>" in any case gives Html, "HTT" with more to
// come gives Undecided, and "SSH-2.0" or a complete line "HTTP/1" gives NotHttp.
TFirstLine JudgeFirstLine(const char* data, size_t length, bool complete) {
  static const char kStatus[] = "HTTP/1.";  // and a digit
  static const char kHtml[] = "<HTML>";
  bool status = true, html = true;
  for (size_t i = 0; i < length && (status || html); ++i) {
    const char c = data[i];
    if (status && i < 8) status = i < 7 ? c == kStatus[i] : c >= '0' && c <= '9';
    if (html && i < 6) html = (c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c) == kHtml[i];
  }
  if (status && length >= 8) return TFirstLine::StatusLine;
  if (html && length >= 6) return TFirstLine::Html;
  if ((status || html) && !complete) return TFirstLine::Undecided;
  return TFirstLine::NotHttp;
}

std::string HttpDate(std::time_t utc) {
  static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  int64_t secs = static_cast<int64_t>(utc);
  int64_t days = secs / 86400;
  int64_t rem = secs % 86400;
  // Floor division for times before 1970, so -1 becomes day -1 at 23:59:59.
  if (rem < 0) {
    rem += 86400;
    --days;
  }
  // Day 0 gives (0+11)%7 = 4, Thursday; day -1 gives (-1+11)%7 = 3, Wednesday, because C++ keeps
  // the sign of the remainder.
  const int weekday = static_cast<int>(((days % 7) + 11) % 7);  // 1970-01-01 was a Thursday
  // Civil date from a day count (proleptic Gregorian).
  const int64_t z = days + 719468;
  // For utc 0: z=719468, era 4, doe 135080, yoe 369, doy 306 and mp 10 give day 1, month 1 and
  // year 1970, so the result is "Thu, 01 Jan 1970 00:00:00 GMT".
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  const int day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  const int month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  const int year = static_cast<int>(yoe + era * 400 + (month <= 2 ? 1 : 0));
  char buf[64];
  std::snprintf(buf, sizeof buf, "%s, %2.2d %s %4.4d %2.2d:%2.2d:%2.2d GMT", kDays[weekday], day,
                kMonths[month - 1], year, static_cast<int>(rem / 3600), static_cast<int>(rem / 60 % 60),
                static_cast<int>(rem % 60));
  return buf;
}

// The socket reports to this object, and the work signal lets a thread blocked in WaitRequestDone
// notice pending TLS work.
THttpCli::THttpCli(std::unique_ptr<TClientSocket> socket) : socket_(std::move(socket)) {
  socket_->SetHandler(this);
  // The socket's work (TLS) is done by whoever waits for the request; this wakes the waiter.
  socket_->SetWorkSignal([this] {
    std::lock_guard<std::mutex> lock(readyMutex_);
    readyChanged_.notify_all();
  });
}

// Detaches first so that no report reaches an object being destroyed; exceptions are swallowed
// because a destructor must not throw.
THttpCli::~THttpCli() {
  try {
    socket_->SetHandler(nullptr);
    socket_->CancelDnsLookup();
    socket_->Close();
  } catch (...) {
  }
}

void THttpCli::Post() { DoRequestSync(THttpRequest::Post); }
void THttpCli::Get() { DoRequestSync(THttpRequest::Get); }
void THttpCli::Head() { DoRequestSync(THttpRequest::Head); }
void THttpCli::PostASync() { DoRequestAsync(THttpRequest::Post); }
void THttpCli::GetASync() { DoRequestAsync(THttpRequest::Get); }
void THttpCli::HeadASync() { DoRequestAsync(THttpRequest::Head); }

// The state is written under readyMutex_ so that a waiter's predicate reads it consistently; the
// callback runs outside the lock.
void THttpCli::SetState(THttpState state) {
  {
    std::lock_guard<std::mutex> lock(readyMutex_);
    state_ = state;
  }
  if (OnStateChange) OnStateChange(*this);
}

// Returns at once when already Ready, so a request ends only once even if EndRequest and a close
// report both arrive here.
void THttpCli::SetReady() {
  if (state_ == THttpState::Ready) return;
  ContentRangeBegin.clear();
  ContentRangeEnd.clear();
  sendingBody_ = false;
  receivingHeader_ = false;
  relocating_ = false;
  const THttpRequest kind = requestKind_;
  // A failure without a status, such as a tunnel failure with status 0, reports 404, while a
  // status below 400 with no failure reports 0.
  const int error = (Failure != THttpFailure::None || StatusCode >= 400) ? (StatusCode ? StatusCode : 404) : 0;
  {
    std::lock_guard<std::mutex> lock(readyMutex_);
    state_ = THttpState::Ready;
  }
  // Whoever waits in Post may read the results from here on; this thread no longer writes them.
  readyChanged_.notify_all();
  if (OnStateChange) OnStateChange(*this);
  if (OnRequestDone) {
    // OnRequestDone is posted to the owning thread rather than called here, so it runs after the
    // current socket handler has returned.
    socket_->PostToOwner([this, kind, error] {
      if (OnRequestDone) OnRequestDone(*this, kind, error);
    });
  }
}

void THttpCli::CleanupResults() {
  RcvdHeader.clear();
  AuthChallenges.clear();
  StatusCode = 0;
  ReasonPhrase.clear();
  ContentLength = -1;
  ContentType.clear();
  AcceptRanges.clear();
  headerLineCount_ = 0;
  bodyDataCount_ = 0;
  rcvdStored_ = 0;
  // Location starts as the requested URL and changes only when a Location header arrives.
  Location = URL;
  Failure = THttpFailure::None;
  RelocationCount = 0;
  TlsFailure = TTlsFailure();
  FailedHost.clear();
  everSecure_ = false;
  phase_ = TLegPhase::Request;
  rcvLen_ = 0;
  headerBytes_ = 0;
  relocating_ = false;
  receivingHeader_ = false;
  firstLinePending_ = false;
  sendingBody_ = false;
}

// Throws while another request runs, or for a Post without SendStream, before anything changes.
// requestStartMs_ is taken only here, so the total timeout covers every relocation.
void THttpCli::DoRequestAsync(THttpRequest kind) {
  if (state_ != THttpState::Ready) throw EHttpException("HTTP component is busy", 1);
  if (kind == THttpRequest::Post && !SendStream) throw EHttpException("HTTP component has nothing to post", 2);
  requestKind_ = kind;
  NoteActivity();
  requestStartMs_ = lastActivityMs_.load();  // relocations do not start the clock again
  SetState(THttpState::NotConnected);
  CleanupResults();
  target_ = ParseURL(URL);
  // A user or password given in the URL replaces the Username and Password properties.
  if (!target_.User.empty() || !target_.Pass.empty()) {
    Username = target_.User;
    Password = target_.Pass;
  }
  // SetTargets may already have ended the request through EndRequest; in that case nothing is
  // looked up.
  if (!SetTargets()) return;
  Login();
}

bool THttpCli::SetTargets() {
  // A path that starts with its query still needs the root in front of it.
  if (target_.Path.empty() || target_.Path[0] == '?') target_.Path = "/" + target_.Path;
  const bool secure = SameIgnoringCase(target_.Proto, "https");
  if (!secure && !SameIgnoringCase(target_.Proto, "http")) {
    // Nothing goes out for an address whose scheme this client does not speak.
    EndRequest(THttpFailure::Scheme, 404, "unsupported scheme: " + target_.Proto);
    return false;
  }
  tls_ = secure;
  tunnel_ = false;
  hostName_ = target_.Host;
  // HttpsProxy, when set, is used for https; otherwise https goes through Proxy, like http.
  const bool ownHttpsProxy = tls_ && HttpsProxy.has_value();
  const std::string& proxyText = ownHttpsProxy ? *HttpsProxy : Proxy;
  const std::string& proxyPort = ownHttpsProxy ? HttpsProxyPort : ProxyPort;
  if (proxyText.empty()) {
    // Direct route: the port defaults to 443 for https and 80 for http, and the request line
    // carries only the path.
    targetHost_ = target_.Host;
    targetPort_ = target_.Port.empty() ? (tls_ ? "443" : "80") : target_.Port;
    requestPath_ = target_.Path;
  } else if (tls_) {
    // The proxy only carries the bytes: the request inside the tunnel is the one a server gets
    // directly, and the proxy sees neither it nor the form.
    tunnel_ = true;
    tunnelAuthority_ = target_.Host + ":" + (target_.Port.empty() ? "443" : target_.Port);
    requestPath_ = target_.Path;
    const THttpUrl proxy = ParseURL(proxyText);
    targetHost_ = proxy.Host;
    targetPort_ = proxy.Port.empty() ? proxyPort : proxy.Port;
  } else {
    // Plain proxy: the request line carries the absolute URL without user and password, and the
    // connection goes to the proxy.
    THttpUrl absolute = target_;
    absolute.User.clear();
    absolute.Pass.clear();
    requestPath_ = AbsoluteURL(absolute);
    const THttpUrl proxy = ParseURL(Proxy);
    targetHost_ = proxy.Host;
    targetPort_ = proxy.Port.empty() ? ProxyPort : proxy.Port;
  }
  return true;
}

void THttpCli::Login() {
  SetState(THttpState::DnsLookup);
  socket_->LocalAddr = LocalAddr;
  std::string message;
  // DnsLookup can fail at once with a message; otherwise SocketDnsLookupDone carries on.
  if (!socket_->DnsLookup(targetHost_, message)) EndRequest(THttpFailure::Lookup, 404, message);
}

// Stops the lookup and closes the socket without recording a failure or changing the state.
void THttpCli::AbortComponent() {
  socket_->CancelDnsLookup();
  socket_->Close();
}

// Does nothing once the request is Ready.
void THttpCli::Abort() {
  if (state_ == THttpState::Ready) return;
  SetState(THttpState::Aborting);
  socket_->CancelDnsLookup();
  EndRequest(THttpFailure::Aborted, 404, "Connection aborted on request");
}

// Records the outcome and clears the leg flags, so that no pending report resumes header reading,
// body sending or a relocation.
void THttpCli::EndRequest(THttpFailure failure, int status, const std::string& reason) {
  Failure = failure;
  StatusCode = status;
  ReasonPhrase = reason;
  relocating_ = false;
  receivingHeader_ = false;
  sendingBody_ = false;
  phase_ = TLegPhase::Request;
  socket_->Close();  // a close report finds the request ended
  SetReady();
}

void THttpCli::SocketDnsLookupDone(int error) {
  NoteActivity();
  // A lookup report that arrives after Abort or a timeout finds another state and is dropped.
  if (state_ != THttpState::DnsLookup) return;  // aborted meanwhile
  if (error) {
    EndRequest(THttpFailure::Lookup, 404, "can't resolve hostname to IP address");
    return;
  }
  SetState(THttpState::DnsLookupDone);
  // Connect reports later through SocketSessionConnected; a nonzero code here is an immediate
  // failure.
  const int rc = socket_->Connect(socket_->DnsResult(), targetPort_);
  if (rc) {
    EndRequest(THttpFailure::Connect, 404,
               "can't connect: " + socket_->ErrorText(rc) + " (Error #" + std::to_string(rc) + ")");
  }
}

void THttpCli::SocketSessionConnected(int error) {
  NoteActivity();
  if (state_ != THttpState::DnsLookupDone) return;
  if (error) {
    EndRequest(THttpFailure::Connect, 404, socket_->ErrorText(error) + " (Error #" + std::to_string(error) + ")");
    return;
  }
  SetState(THttpState::Connected);
  if (OnSessionConnected) OnSessionConnected(*this);
  rcvLen_ = 0;
  headerBytes_ = 0;
  // The tunnel comes first (its answer is read before TLS), TLS next; with neither, the request
  // goes out at once.
  if (tunnel_) {
    SendTunnelRequest();
  } else if (tls_) {
    StartTlsLeg();
  } else {
    BeginRequest();
  }
}

// The header-reading state is reset before SendRequest so the answer is read fresh, and
// firstLinePending_ makes the first line be judged before any line is parsed.
void THttpCli::BeginRequest() {
  phase_ = TLegPhase::Request;
  SetState(THttpState::WaitingHeader);
  receivingHeader_ = true;
  firstLinePending_ = true;
  rcvLen_ = 0;
  headerBytes_ = 0;
  if (OnHeaderBegin) OnHeaderBegin(*this);
  SendRequest();
}

void THttpCli::StartTlsLeg() {
  phase_ = TLegPhase::Tls;
  everSecure_ = true;
  // The certificate must name the host as the address gives it; an IPv6 literal without brackets.
  std::string serverName = target_.Host;
  // "[::1]" is passed as "::1".
  if (serverName.size() > 2 && serverName.front() == '[' && serverName.back() == ']')
    serverName = serverName.substr(1, serverName.size() - 2);
  // A false StartTls means no TLS at all on this socket; the outcome of a handshake that did start
  // arrives in SocketTlsDone.
  if (!socket_->StartTls(serverName)) {
    FailedHost = target_.Host;
    TlsFailure = {TTlsFailureKind::Unavailable, 0, "no TLS on this connection"};
    EndRequest(THttpFailure::Tls, 404, "TLS is not available");
  }
}

void THttpCli::SocketTlsDone(const TTlsFailure& failure) {
  NoteActivity();
  // Reports outside the TLS leg, for example after an abort, are ignored.
  if (state_ != THttpState::Connected || phase_ != TLegPhase::Tls) return;
  if (failure) {
    FailedHost = target_.Host;
    TlsFailure = failure;
    EndRequest(THttpFailure::Tls, 404, "TLS failed: " + (failure.Detail.empty() ? std::string("?") : failure.Detail));
    return;
  }
  BeginRequest();
}

void THttpCli::SendTunnelRequest() {
  phase_ = TLegPhase::Tunnel;
  // CONNECT names the target's host and port; the proxy credentials are sent here, where only the
  // proxy receives them.
  std::string request = "CONNECT " + tunnelAuthority_ + " HTTP/1.0\r\nHost: " + tunnelAuthority_ + "\r\n";
  if (!Agent.empty()) request += "User-Agent: " + Agent + "\r\n";
  if (!ProxyUsername.empty())
    request += "Proxy-Authorization: Basic " + Base64Encode(ProxyUsername + ":" + ProxyPassword) + "\r\n";
  request += "\r\n";
  socket_->Send(request.data(), request.size());
}

void THttpCli::ReadTunnelAnswer() {
  // Until the tunnel stands, the proxy alone speaks; nothing of the server's comes before the
  // client's TLS hello, so whatever follows the proxy's empty line is a fault.
  for (;;) {
    // Fills rcvBuf_ until the socket has nothing more or the buffer is full.
    const int n = socket_->Receive(rcvBuf_.data() + rcvLen_, kRcvBufSize - rcvLen_);
    if (n <= 0) break;
    rcvLen_ += static_cast<size_t>(n);
    if (rcvLen_ >= kRcvBufSize) break;
  }
  const std::string_view buffer(rcvBuf_.data(), rcvLen_);
  const auto proxyFailure = [this](int status, const std::string& reason) {
    FailedHost = targetHost_ + ":" + targetPort_;
    EndRequest(THttpFailure::Tunnel, status, reason);  // 0: no proper answer
  };
  // The status line decides at once; the rest of the header is only waited for when it is good.
  const size_t firstEnd = buffer.find('\n');
  size_t firstLength = firstEnd == std::string_view::npos ? rcvLen_ : firstEnd;
  if (firstEnd != std::string_view::npos && firstLength > 0 && buffer[firstLength - 1] == '\r') --firstLength;
  const TFirstLine verdict = JudgeFirstLine(rcvBuf_.data(), firstLength, firstEnd != std::string_view::npos);
  if (verdict == TFirstLine::Undecided) return;
  if (verdict != TFirstLine::StatusLine) {
    proxyFailure(0, "the proxy's answer is not HTTP");
    return;
  }
  if (firstEnd == std::string_view::npos) {
    if (rcvLen_ >= kRcvBufSize) proxyFailure(0, "the proxy's answer is too long");
    return;
  }
  const std::string status(buffer.substr(0, firstLength));
  int code = 0;
  // Takes up to three digits from offset 9 and the reason from offset 13: "HTTP/1.1 407 Proxy
  // Authentication Required" gives 407 and "Proxy Authentication Required". A code outside 200-299
  // ends the request with that code.
  for (size_t i = 9; i < 12 && i < status.size() && status[i] >= '0' && status[i] <= '9'; ++i)
    code = code * 10 + (status[i] - '0');
  const std::string reason = status.size() > 13 ? status.substr(13) : std::string();
  if (code < 200 || code > 299) {
    proxyFailure(code, reason.empty() ? status : reason);
    return;
  }
  // The proxy's header ends at its first blank line, with or without the CR.
  const size_t end = buffer.find("\n\r\n") != std::string_view::npos ? buffer.find("\n\r\n") + 3
                     : buffer.find("\n\n") != std::string_view::npos  ? buffer.find("\n\n") + 2
                                                                     : std::string_view::npos;
  if (end == std::string_view::npos) {
    if (rcvLen_ >= kRcvBufSize) proxyFailure(0, "the proxy's answer is too long");
    return;
  }
  // Bytes after the proxy's answer would be read as TLS data, so any surplus ends the request.
  if (end != rcvLen_) {
    proxyFailure(0, "the proxy sent more than its answer");
    return;
  }
  // The buffer is emptied for the TLS leg, which reads from the socket afresh.
  rcvLen_ = 0;
  StartTlsLeg();
}

void THttpCli::SendCommand(const std::string& line) {
  std::string text = line;
  // OnCommand may rewrite the line before it is added.
  if (OnCommand) OnCommand(*this, text);
  outgoingHeader_ += text;
  outgoingHeader_ += "\r\n";
}

void THttpCli::SendRequest() {
  outgoingHeader_.clear();
  // Relocated from https to http: the address that was posted to and the credentials stay out of
  // the clear.
  const bool downgraded = everSecure_ && !tls_;
  if (OnRequestHeaderBegin) OnRequestHeaderBegin(*this);
  const bool post = requestKind_ == THttpRequest::Post;
  const char* method = post ? "POST" : requestKind_ == THttpRequest::Head ? "HEAD" : "GET";
  // Every header line is gathered in outgoingHeader_ and sent in a single Send after the empty
  // line.
  SendCommand(std::string(method) + " " + requestPath_ + " HTTP/1.0");
  if (!Sender.empty()) SendCommand("From: " + Sender);
  if (!Accept.empty()) SendCommand("Accept: " + Accept);
  if (!Reference.empty() && !downgraded) SendCommand("Referer: " + Reference);
  if (post && !ContentTypePost.empty()) SendCommand("Content-Type: " + ContentTypePost);
  if (!Agent.empty()) SendCommand("User-Agent: " + Agent);
  SendCommand("Host: " + hostName_);
  if (NoCache) SendCommand("Pragma: no-cache");
  if (post) {
    // What is left from the stream's position on: that is what the body will carry.
    int64_t size = 0;
    // clear() resets eof and fail flags left by an earlier read so that tellg and seekg work. A
    // 100-byte stream at position 20 gives a Content-Length of 80; a stream that cannot report its
    // position gives 0.
    SendStream->clear();
    const auto pos = SendStream->tellg();
    if (pos != std::streampos(-1)) {
      SendStream->seekg(0, std::ios::end);
      const auto end = SendStream->tellg();
      SendStream->seekg(pos);
      if (end != std::streampos(-1) && end > pos) size = static_cast<int64_t>(end - pos);
    }
    SendCommand("Content-Length: " + std::to_string(size));
  }
  if (ModifiedSince != 0) SendCommand("If-Modified-Since: " + HttpDate(ModifiedSince));
  if (!Username.empty() && !downgraded)
    SendCommand("Authorization: Basic " + Base64Encode(Username + ":" + Password));
  if (!Proxy.empty() && !ProxyUsername.empty())
    SendCommand("Proxy-Authorization: Basic " + Base64Encode(ProxyUsername + ":" + ProxyPassword));
  if (!Cookie.empty()) SendCommand("Cookie: " + Cookie);
  if (!ContentRangeBegin.empty() || !ContentRangeEnd.empty())
    SendCommand("Range: bytes=" + ContentRangeBegin + "-" + ContentRangeEnd);
  SendCommand("");
  if (OnRequestHeaderEnd) OnRequestHeaderEnd(*this);
  // With sendingBody_ set, each SocketDataSent after the header sends the next body piece.
  sendingBody_ = post;
  if (post && OnSendBegin) OnSendBegin(*this);
  socket_->Send(outgoingHeader_.data(), outgoingHeader_.size());
}

// Sends one buffer's worth per call; SocketDataSent calls it again once that piece has gone, until
// a read yields nothing.
void THttpCli::SendBodyPiece() {
  SendStream->read(sendBuf_.data(), static_cast<std::streamsize>(sendBuf_.size()));
  const auto n = SendStream->gcount();
  if (n <= 0) {
    sendingBody_ = false;
    if (OnSendEnd) OnSendEnd(*this);
    return;
  }
  if (OnSendData) OnSendData(*this, sendBuf_.data(), static_cast<size_t>(n));
  socket_->Send(sendBuf_.data(), static_cast<size_t>(n));
}

void THttpCli::SocketDataSent(int error) {
  NoteActivity();
  if (error || !sendingBody_) return;
  // The body is sent only while a response is expected; after the request has ended, no more of
  // the stream is read.
  if (state_ != THttpState::WaitingHeader && state_ != THttpState::WaitingBody) return;
  SendBodyPiece();
}

void THttpCli::SocketDataAvailable(int error) {
  NoteActivity();
  // During the tunnel leg the proxy's answer has its own reader.
  if (state_ == THttpState::Connected && phase_ == TLegPhase::Tunnel) {
    ReadTunnelAnswer();
    return;
  }
  // Loops until the socket yields nothing or the state leaves the reading states, since handlers
  // such as EndRequest or EndOfHeader can change the state partway through.
  for (;;) {
    const THttpState st = state_;
    if (st != THttpState::WaitingHeader && st != THttpState::WaitingBody) return;
    if (receivingHeader_) {
      // Header bytes are appended after any partial line left at the front of rcvBuf_.
      const int n = socket_->Receive(rcvBuf_.data() + rcvLen_, kRcvBufSize - rcvLen_);
      if (n <= 0) return;
      rcvLen_ += static_cast<size_t>(n);
      ProcessHeaderBuffer();
      // A full buffer with no line end means a single line longer than the buffer.
      if (receivingHeader_ && rcvLen_ >= kRcvBufSize) throw EHttpException("HTTP line too long", 4);
      // A line still open already counts: it can only grow.
      if (receivingHeader_ && headerBytes_ + rcvLen_ > kMaxResponseHeader) EndHeaderTooLong();
    } else {
      // Body bytes overwrite the buffer from its start and are passed on at once.
      const int n = socket_->Receive(rcvBuf_.data(), kRcvBufSize);
      if (n <= 0) return;
      WriteBody(rcvBuf_.data(), static_cast<size_t>(n));
    }
  }
}

// start walks over complete lines. At the end the unfinished tail moves to the front, and
// headerBytes_ grows by what was consumed, so the size limit counts every header byte already
// parsed.
void THttpCli::ProcessHeaderBuffer() {
  size_t start = 0;
  if (firstLinePending_ && !JudgeFirstLineSoFar()) return;
  while (receivingHeader_) {
    const std::string_view buffer(rcvBuf_.data(), rcvLen_);
    if (buffer.find('\n', start) == std::string_view::npos) break;  // whole lines only
    const size_t lineStart = start;
    const std::string line(NextLine(buffer, start, TLineEnds::Lf));
    // A line starting "<HTML>", in any case, means the answer has no header.
    if (line.size() >= 6 && Upper(line.substr(0, 6)) == "<HTML>") {
      // No header at all: this line and everything after it is the document.
      if (ContentType.empty()) ContentType = "text/html";
      receivingHeader_ = false;
      if (OnHeaderEnd) OnHeaderEnd(*this);
      SetState(THttpState::WaitingBody);
      if (OnDocBegin) OnDocBegin(*this);
      // restLength starts at the "<HTML>" line itself, so the document's first line is kept.
      const size_t restLength = rcvLen_ - lineStart;
      rcvLen_ = 0;
      WriteBody(rcvBuf_.data() + lineStart, restLength);
      return;
    }
    // start is the end of the line just read, so this counts the whole header received so far.
    if (headerBytes_ + start > kMaxResponseHeader) {
      EndHeaderTooLong();
      return;
    }
    if (line.empty()) {
      // start now points past the blank line; whatever follows is the start of the body.
      EndOfHeader(start);
      return;
    }
    ProcessHeaderLine(line);
  }
  if (receivingHeader_ && start > 0) {
    std::memmove(rcvBuf_.data(), rcvBuf_.data() + start, rcvLen_ - start);
    rcvLen_ -= start;
    headerBytes_ += start;
  }
}

void THttpCli::EndHeaderTooLong() {
  // A header that never ends is no answer; waiting for more would only hold the post.
  EndRequest(THttpFailure::HeaderTooLong, 404, "response header too long");
}

// Returns true once the first line is a status line or "<HTML>". It returns false while undecided,
// because more data is needed, and also when the request has just been ended.
bool THttpCli::JudgeFirstLineSoFar() {
  const std::string_view buffer(rcvBuf_.data(), rcvLen_);
  const size_t lf = buffer.find('\n');
  size_t length = lf == std::string_view::npos ? rcvLen_ : lf;
  if (lf != std::string_view::npos && length > 0 && buffer[length - 1] == '\r') --length;
  switch (JudgeFirstLine(rcvBuf_.data(), length, lf != std::string_view::npos)) {
    case TFirstLine::Undecided:
      return false;
    case TFirstLine::NotHttp:
      // Another service's greeting, or nothing a Web server sends: the post ends here instead of
      // reading it as a header that never ends. The line is kept for the reason.
      RcvdHeader.emplace_back(rcvBuf_.data(), length);
      EndRequest(THttpFailure::NotHttp, 404, "not an HTTP response");
      return false;
    case TFirstLine::StatusLine:
    case TFirstLine::Html:
      break;
  }
  firstLinePending_ = false;
  return true;
}

void THttpCli::ProcessHeaderLine(const std::string& line) {
  RcvdHeader.push_back(line);
  ++headerLineCount_;
  if (OnHeaderData) OnHeaderData(*this, line);
  if (IsStatusLine(line)) {
    // "HTTP/1.1 302 Found" gives 302 and the reason "Found"; ParseNumber throws if those three
    // characters are not a number.
    StatusCode = static_cast<int>(ParseNumber(line.size() > 9 ? line.substr(9, 3) : std::string()));
    ReasonPhrase = line.size() > 13 ? line.substr(13) : std::string();
    // A status of 400 or more ends the request at once, without reading the body.
    if (StatusCode >= 400) EndRequest(THttpFailure::None, StatusCode, ReasonPhrase);
    return;
  }
  const auto colon = line.find(':');
  if (colon == std::string::npos) return;
  const std::string name = Lower(line.substr(0, colon));
  size_t v = colon + 1;
  while (v < line.size() && (line[v] == ' ' || line[v] == '\t')) ++v;
  const std::string value = line.substr(v);
  if (name == "location") {
    relocating_ = true;
    // The Location is resolved against the current target; the relocation itself runs when the
    // connection closes.
    nextTarget_ = ResolveLocation(target_, value);
    if (nextTarget_.Path.empty()) nextTarget_.Path = "/";
    Location = AbsoluteURL(nextTarget_);
  } else if (name == "content-length") {
    ContentLength = ParseNumber(TrimBlanksAndControls(value));
  } else if (name == "content-range") {
    const auto dash = value.find('-');
    const auto slash = value.find('/');
    // For "bytes 0-99/1000" this gives the begin "0" and the end "99"; the first six characters
    // are skipped as the unit.
    if (dash != std::string::npos && dash >= 6) {
      ContentRangeBegin = value.substr(6, dash - 6);
      ContentRangeEnd = value.substr(dash + 1, slash == std::string::npos || slash < dash ? std::string::npos
                                                                                              : slash - dash - 1);
    }
  } else if (name == "accept-ranges") {
    AcceptRanges = value;
  } else if (name == "content-type") {
    ContentType = Lower(value);
  } else if (name == "www-authenticate") {
    AuthChallenges.push_back(value);
  } else if (name == "set-cookie") {
    // Cookies are not kept here; OnCookie hands each raw value to whoever listens.
    if (OnCookie) OnCookie(*this, value);
  }
}

// An explicit Content-Length of 0 ends the request here, while -1 (no such header) keeps reading
// until the close.
void THttpCli::EndOfHeader(size_t restStart) {
  receivingHeader_ = false;
  if (OnHeaderEnd) OnHeaderEnd(*this);
  if (ContentLength == 0) {
    // Nothing follows; a relocation that declares no content is not followed.
    relocating_ = false;
    socket_->Close();
    SetReady();
    return;
  }
  if (relocating_) {
    socket_->Close();  // the close report runs the relocation
    return;
  }
  SetState(THttpState::WaitingBody);
  if (OnDocBegin) OnDocBegin(*this);
  const size_t restLength = rcvLen_ - restStart;
  // Body bytes that came in the same read as the header's end are written first.
  if (restLength > 0) WriteBody(rcvBuf_.data() + restStart, restLength);
  rcvLen_ = 0;
}

void THttpCli::WriteBody(const char* data, size_t length) {
  if (length == 0) return;
  ++bodyDataCount_;
  if (RcvdStream) {
    size_t keep = length;
    // With RcvdLimit set, only that many bytes in total are stored: with a limit of 100, 90 bytes
    // stored and 30 arriving, 10 are kept. OnDocData still sees every byte.
    if (RcvdLimit) keep = rcvdStored_ >= RcvdLimit ? 0 : std::min(length, RcvdLimit - rcvdStored_);
    if (keep) RcvdStream->write(data, static_cast<std::streamsize>(keep));
    rcvdStored_ += keep;
  }
  if (OnDocData) OnDocData(*this, data, length);
}

// A close report after Ready, such as the one from EndRequest's close, is ignored.
void THttpCli::SocketSessionClosed(int error) {
  const THttpState st = state_;
  if (st == THttpState::Ready) return;
  // A close while the proxy's answer is awaited means the tunnel failed.
  if (st == THttpState::Connected && phase_ == TLegPhase::Tunnel) {
    FailedHost = targetHost_ + ":" + targetPort_;
    EndRequest(THttpFailure::Tunnel, 0, "the proxy closed the connection");
    return;
  }
  if (receivingHeader_) {
    // Closed before the empty line: the header ends with what was received.
    receivingHeader_ = false;
    // A header cut short still counts; with a declared length of 0, a pending relocation is
    // dropped, as in EndOfHeader.
    if (ContentLength == 0) relocating_ = false;
  }
  // A close while Aborting never follows the Location.
  if (relocating_ && st != THttpState::Aborting) {
    DoRelocation();
    return;
  }
  // OnDocEnd fires only for a request that reached the body; without a length, an HTTP/1.0 body
  // ends at the close.
  if (st == THttpState::WaitingBody && OnDocEnd) OnDocEnd(*this);
  SetReady();
}

void THttpCli::DoRelocation() {
  relocating_ = false;
  // RelocationCount is cleared only by CleanupResults, so it counts every hop of the request; the
  // hop past MaxRelocations fails with the last status.
  if (++RelocationCount > MaxRelocations) {
    EndRequest(THttpFailure::TooManyRelocations, StatusCode, "too many relocations");
    return;
  }
  target_ = nextTarget_;
  if (!SetTargets()) return;
  // A relocated POST continues as a GET, without a body.
  if (requestKind_ == THttpRequest::Post) requestKind_ = THttpRequest::Get;
  // The new address answers for itself: a place that says nothing must not end with the status
  // (or the header-less page type) of the answer that sent the client there.
  StatusCode = 0;
  ReasonPhrase.clear();
  ContentType.clear();
  AuthChallenges.clear();
  RcvdHeader.clear();
  headerLineCount_ = 0;
  bodyDataCount_ = 0;
  // What the stream kept of a relocating answer counts against the limit of the whole request.
  rcvLen_ = 0;
  if (OnLocationChange) OnLocationChange(*this);
  // The whole route starts again: lookup, connect, then the tunnel and TLS where needed, then the
  // request.
  Login();
}

void THttpCli::DoRequestSync(THttpRequest kind) {
  // On the owning thread the request starts directly, and WaitRequestDone pumps the socket's
  // messages.
  if (socket_->OnOwnerThread()) {
    DoRequestAsync(kind);
    WaitRequestDone();
    return;
  } else {
    // The socket belongs to another thread: the start runs there, and this thread waits for the
    // end of the request.
    std::exception_ptr startError;
    // started and startError live on this stack; the wait below keeps them alive until the posted
    // task has set them.
    bool started = false;
    socket_->PostToOwner([this, kind, &startError, &started] {
      try {
        DoRequestAsync(kind);
      } catch (...) {
        startError = std::current_exception();
      }
      {
        std::lock_guard<std::mutex> lock(readyMutex_);
        started = true;
      }
      readyChanged_.notify_all();
    });
    {
      std::unique_lock<std::mutex> lock(readyMutex_);
      readyChanged_.wait(lock, [&] { return started; });
    }
    // A start error, such as a busy client, is rethrown on the calling thread.
    if (startError) std::rethrow_exception(startError);
    WaitRequestDone();
  }
}

// Socket reports and the request's start call this; the idle timeout is measured from the latest
// call.
void THttpCli::NoteActivity() { lastActivityMs_ = NowMs(); }

void THttpCli::CancelLate(unsigned idleTimeoutMs, unsigned totalTimeoutMs) {
  // Something may have happened since the waiting thread asked.
  if (state_ == THttpState::Ready) return;
  const int64_t now = NowMs();
  THttpFailure failure;
  // The total limit is checked first, so when both are passed the failure is TooLong; a limit of
  // zero is switched off.
  if (totalTimeoutMs && now - requestStartMs_ >= static_cast<int64_t>(totalTimeoutMs))
    failure = THttpFailure::TooLong;
  else if (idleTimeoutMs && now - lastActivityMs_ >= static_cast<int64_t>(idleTimeoutMs))
    failure = THttpFailure::TimedOut;
  else
    return;
  // Set to Aborting before EndRequest, as Abort does.
  SetState(THttpState::Aborting);
  socket_->CancelDnsLookup();
  EndRequest(failure, 404, failure == THttpFailure::TooLong ? "request took too long" : "no answer in time");
}

// Throws EHttpException when the request failed or its status is 400 or more.
void THttpCli::WaitRequestDone(unsigned idleTimeoutMs, unsigned totalTimeoutMs) {
  const auto late = [&] {
    const int64_t now = NowMs();
    return (idleTimeoutMs && now - lastActivityMs_ >= static_cast<int64_t>(idleTimeoutMs)) ||
           (totalTimeoutMs && now - requestStartMs_ >= static_cast<int64_t>(totalTimeoutMs));
  };
  if (socket_->OnOwnerThread()) {
    while (state_ != THttpState::Ready) {
      // On the owning thread a late request is ended here directly, before each pass; pending
      // socket work runs first, and otherwise messages are awaited for at most 100 ms, so the
      // timeouts are checked often.
      if (late()) CancelLate(idleTimeoutMs, totalTimeoutMs);
      // Work comes only from the events handled here; it is done before waiting for more.
      if (socket_->HasWork())
        socket_->RunWork();
      else
        socket_->ProcessMessages(MultiThreaded, 100);
    }
  } else {
    // Wakes at least once a second, or more often when a timeout is shorter: a 300 ms idle timeout
    // gives 300 ms steps.
    unsigned step = 1000;
    if (idleTimeoutMs && idleTimeoutMs < step) step = idleTimeoutMs;
    if (totalTimeoutMs && totalTimeoutMs < step) step = totalTimeoutMs;
    const auto wake = [this] { return state_ == THttpState::Ready || socket_->HasWork(); };
    std::unique_lock<std::mutex> lock(readyMutex_);
    while (state_ != THttpState::Ready) {
      if (socket_->HasWork()) {
        // The socket's work (the TLS handshake, the certificate check, records) is done here,
        // off the owning thread, and without holding what the owning thread needs.
        lock.unlock();
        socket_->RunWork();
        lock.lock();
      } else if (!idleTimeoutMs && !totalTimeoutMs) {
        // With no timeout set, this waits only for Ready or for new work.
        readyChanged_.wait(lock, wake);
        continue;
      } else {
        readyChanged_.wait_for(lock, std::chrono::milliseconds(step), wake);
      }
      // idleCancels_ lets only one cancel task be pending at a time. The task clears it, so a
      // request that is still late afterwards can be cancelled again, and CancelLate checks once
      // more on the owning thread.
      if (state_ != THttpState::Ready && late() && idleCancels_ == 0) {
        // The request belongs to the owning thread: it is cancelled there.
        ++idleCancels_;
        socket_->PostToOwner([this, idleTimeoutMs, totalTimeoutMs] {
          idleCancels_ = 0;
          CancelLate(idleTimeoutMs, totalTimeoutMs);
        });
      }
    }
  }
  // A failure without a status is thrown with 404, the same as SetReady reports it.
  if (Failure != THttpFailure::None || StatusCode >= 400) throw EHttpException(ReasonPhrase, StatusCode ? StatusCode : 404);
}
