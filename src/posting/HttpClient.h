// THttpCli: the event-driven HTTP/1.0 client with which a post is submitted. It drives one
// TClientSocket through lookup, connect, request and response; every event runs on the thread
// that owns the socket. The synchronous Post may be called from another thread: it hands the
// start to the owning thread and waits until the request has ended, doing meanwhile the work the
// socket leaves to it (for https, the TLS handshake and the certificate check).
//
// http addresses are requested as HTTP/1.0 always was, directly or as an absolute URL through the
// proxy. https addresses (port 443 unless given) go through TLS, which the socket provides: the
// request is sent only once the TLS handshake and the check of the server's certificate have
// succeeded; through a proxy, a CONNECT tunnel is opened first and TLS runs inside it. Any other
// scheme ends the request unsent. Relocations may move between http and https; a relocation from
// https to http never carries the Referer or the Authorization line into the clear.
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <ctime>
#include <functional>
#include <istream>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "net/ClientSocket.h"
#include "posting/HttpUrl.h"

enum class THttpState : uint8_t {
  Ready,
  NotConnected,
  DnsLookup,
  DnsLookupDone,
  Connected,
  WaitingHeader,
  WaitingBody,
  Aborting,
};

enum class THttpRequest { Get, Post, Head };

// Why a request ended without a usable response, apart from a status the server sent.
enum class THttpFailure {
  None,
  Lookup,              // the name could not be resolved, or the lookup could not start
  Connect,             // the connection could not be made
  TooManyRelocations,  // more relocations than MaxRelocations
  Aborted,             // cancelled by Abort
  TimedOut,            // nothing happened on the connection for longer than the caller would wait
  TooLong,             // the whole request, relocations included, took longer than the caller allows
  NotHttp,             // the answer's first line is neither an HTTP/1.x status line nor "<HTML>"
  HeaderTooLong,       // the answer's header passed kMaxResponseHeader bytes without ending
  Scheme,              // the address names a scheme other than http and https (nothing was sent)
  Tls,                 // TLS could not be had, or the server's certificate was not good (TlsFailure)
  Tunnel,              // the proxy did not open the CONNECT tunnel (its status, or 0 for no answer)
};

// How the first line of an answer begins, judged from its first bytes (`complete`: the line has
// ended, its line end not included). A service that is not a Web server (a POP3 or SMTP greeting,
// a TLS alert) is told apart from the first bytes on, so a post does not wait on it.
enum class TFirstLine { Undecided, StatusLine, Html, NotHttp };
TFirstLine JudgeFirstLine(const char* data, size_t length, bool complete);

// An answer's header may hold this many bytes, line ends included.
constexpr size_t kMaxResponseHeader = 64 * 1024;

class EHttpException : public std::runtime_error {
 public:
  EHttpException(const std::string& message, int code) : std::runtime_error(message), ErrorCode(code) {}
  int ErrorCode;
};

class THttpCli : private TClientSocketHandler {
 public:
  using TNotify = std::function<void(THttpCli& sender)>;
  using TTextEvent = std::function<void(THttpCli& sender, const std::string& text)>;
  using TCommandEvent = std::function<void(THttpCli& sender, std::string& line)>;
  using TDataEvent = std::function<void(THttpCli& sender, const char* data, size_t length)>;
  using THttpRequestDone = std::function<void(THttpCli& sender, THttpRequest rqType, int error)>;

  explicit THttpCli(std::unique_ptr<TClientSocket> socket);
  ~THttpCli() override;
  THttpCli(const THttpCli&) = delete;
  THttpCli& operator=(const THttpCli&) = delete;

  // Settings.
  std::string LocalAddr = "0.0.0.0";
  std::string Proxy;
  std::string ProxyPort = "80";
  std::string Sender;
  std::string Agent = "Mozilla/3.0 (compatible)";
  std::string Accept = "image/gif, image/x-xbitmap, image/jpeg, image/pjpeg, */*";
  std::string Reference;
  std::string Username;
  std::string Password;
  std::string ProxyUsername;
  std::string ProxyPassword;
  bool NoCache = false;
  std::time_t ModifiedSince = 0;  // UTC; 0 sends no "If-Modified-Since: " line
  std::string Cookie;
  std::string ContentTypePost = "application/x-www-form-urlencoded";
  std::string ContentRangeBegin;
  std::string ContentRangeEnd;
  std::string AcceptRanges;
  bool MultiThreaded = false;
  // A loop of relocations ends as a failure after this many have been followed.
  int MaxRelocations = 10;
  // The proxy for https addresses, reached with a CONNECT tunnel. Unset: the one of http (Proxy,
  // ProxyPort); set but empty: https goes direct.
  std::optional<std::string> HttpsProxy;
  std::string HttpsProxyPort = "80";

  std::string URL;
  std::istream* SendStream = nullptr;  // read from its current position
  std::ostream* RcvdStream = nullptr;
  // At most this many body bytes go to RcvdStream (0: no limit); the rest is read and dropped, so
  // a server that never stops sending cannot fill the host's memory.
  size_t RcvdLimit = 0;

  // Results.
  int StatusCode = 0;
  std::string ReasonPhrase;
  int64_t ContentLength = -1;
  std::string ContentType;
  std::vector<std::string> RcvdHeader;
  std::string Location;
  std::vector<std::string> AuthChallenges;  // "www-authenticate" values
  THttpFailure Failure = THttpFailure::None;
  int RelocationCount = 0;
  TTlsFailure TlsFailure;  // with Failure Tls: why
  std::string FailedHost;  // with Failure Tls or Tunnel: the host whose TLS failed, or the proxy

  THttpState State() const { return state_.load(); }
  // The address of the leg under way (owning thread): where a cookie it sets comes from.
  const THttpUrl& Target() const { return target_; }
  bool TargetIsSecure() const { return tls_; }

  // Events (all optional).
  TTextEvent OnTrace;
  TNotify OnSessionConnected;
  TTextEvent OnHeaderData;
  TCommandEvent OnCommand;
  TNotify OnHeaderBegin, OnHeaderEnd, OnRequestHeaderBegin, OnRequestHeaderEnd;
  TNotify OnDocBegin, OnDocEnd;
  TDataEvent OnDocData;
  TNotify OnSendBegin, OnSendEnd;
  TDataEvent OnSendData;
  TNotify OnStateChange;
  THttpRequestDone OnRequestDone;
  TNotify OnLocationChange;
  TTextEvent OnCookie;

  // Synchronous requests: return once the client is Ready again; raise EHttpException with the
  // reason phrase and the status when the status is 400 or more or the request failed locally.
  void Post();
  void Get();
  void Head();
  // Asynchronous starts, on the owning thread: "HTTP component is busy" (1) while a request runs,
  // "HTTP component has nothing to post" (2) for a POST without SendStream.
  void PostASync();
  void GetASync();
  void HeadASync();
  // Cancels the running request (owning thread).
  void Abort();
  // The second half of a synchronous request started with an asynchronous start: waits until the
  // client is Ready, then raises as Post does. With `idleTimeoutMs`, a request on which nothing
  // has happened for that long (no lookup answer, connection, data sent or received) is cancelled
  // on the owning thread and ends as TimedOut. With `totalTimeoutMs`, a request still running that
  // long after its start (relocations included; a server that trickles keeps it from ever being
  // idle) is cancelled the same way and ends as TooLong.
  void WaitRequestDone(unsigned idleTimeoutMs = 0, unsigned totalTimeoutMs = 0);

  TClientSocket& Socket() { return *socket_; }

 protected:
  virtual void SendCommand(const std::string& line);
  virtual void Login();
  virtual void AbortComponent();
  virtual void CleanupResults();
  virtual void DoRelocation();

 private:
  // Socket events.
  void SocketDnsLookupDone(int error) override;
  void SocketSessionConnected(int error) override;
  void SocketDataSent(int error) override;
  void SocketDataAvailable(int error) override;
  void SocketSessionClosed(int error) override;
  void SocketTlsDone(const TTlsFailure& failure) override;

  void DoRequestAsync(THttpRequest kind);
  void DoRequestSync(THttpRequest kind);
  bool SetTargets();  // false when the target's scheme cannot be requested (the request has ended)
  void BeginRequest();
  void SendTunnelRequest();
  void ReadTunnelAnswer();
  void StartTlsLeg();
  void SendRequest();
  void SendBodyPiece();
  void ProcessHeaderBuffer();
  bool JudgeFirstLineSoFar();
  void EndHeaderTooLong();  // false while undecided, or when the answer is not HTTP (ended)
  void ProcessHeaderLine(const std::string& line);
  void EndOfHeader(size_t restStart);
  void WriteBody(const char* data, size_t length);
  void EndRequest(THttpFailure failure, int status, const std::string& reason);
  void SetState(THttpState state);
  void SetReady();
  void NoteActivity();
  void CancelLate(unsigned idleTimeoutMs, unsigned totalTimeoutMs);

  std::unique_ptr<TClientSocket> socket_;
  std::atomic<THttpState> state_{THttpState::Ready};
  std::mutex readyMutex_;
  std::condition_variable readyChanged_;
  std::atomic<int64_t> lastActivityMs_{0};
  std::atomic<int64_t> requestStartMs_{0};  // when the running request (its first leg) started
  std::atomic<unsigned> idleCancels_{0};  // cancellations asked for, for the running request

  THttpRequest requestKind_ = THttpRequest::Get;
  THttpUrl target_;          // the address being requested
  std::string targetHost_;   // where the connection goes: the URL's host or the proxy
  std::string targetPort_;
  std::string hostName_;     // for the "Host:" line
  std::string requestPath_;  // with a proxy, the absolute URL
  bool tls_ = false;         // this leg runs over TLS
  bool tunnel_ = false;      // and through a CONNECT tunnel
  bool everSecure_ = false;  // some leg of this request ran over TLS
  std::string tunnelAuthority_;  // "host:port" for CONNECT
  enum class TLegPhase { Request, Tunnel, Tls } phase_ = TLegPhase::Request;
  std::string outgoingHeader_;
  bool receivingHeader_ = false;
  bool firstLinePending_ = false;  // the answer's first line has not been judged yet
  bool relocating_ = false;
  bool sendingBody_ = false;
  THttpUrl nextTarget_;
  int headerLineCount_ = 0;
  size_t headerBytes_ = 0;  // header bytes of this answer already taken from the buffer
  int bodyDataCount_ = 0;
  size_t rcvdStored_ = 0;
  static constexpr size_t kRcvBufSize = 8192;
  static constexpr size_t kSendBufSize = 8193;
  std::array<char, kRcvBufSize> rcvBuf_{};
  size_t rcvLen_ = 0;
  std::array<char, kSendBufSize> sendBuf_{};
};

// "If-Modified-Since: " value: "Sun, 06 Nov 1994 08:49:37 GMT" for a UTC time.
std::string HttpDate(std::time_t utc);
