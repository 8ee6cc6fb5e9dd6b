// TTlsEngine: the cryptography of one TLS client connection, as the TLS socket (TlsSocket.h) uses
// it. The Windows build's engine is the system's own TLS (SChannel through SSPI, with the chain
// check of the system's certificate store); tests hand in engines of their own.
//
// An engine is driven by one thread at a time and never touches a socket: bytes go in and out as
// strings. What it is given are whole TLS records (TlsRecords.h cuts them), so it never has to
// wait for the rest of one.
#pragma once

#include <functional>
#include <memory>
#include <string>

// Why TLS could not be had, in terms the user's message can be made of.
enum class TTlsFailureKind {
  None,
  Unavailable,      // the system offers no TLS client that Qarn may use (no TLS 1.2 or later)
  NotTls,           // the peer's bytes are not TLS records: it speaks something else
  Handshake,        // the peer and the system found no common ground, or the peer broke off
  OldProtocol,      // the peer offers nothing newer than TLS 1.1 (Detail names what it offered)
  UntrustedIssuer,  // the certificate chain does not end at a root the system trusts
  NameMismatch,     // the certificate is not for the host name that was asked for
  Expired,          // the certificate (or one of its issuers) is out of its validity period
  Revoked,          // the certificate was revoked, by what the system already knows
  Certificate,      // the certificate is unusable for another reason (see Code)
  Protocol,         // the connection broke the rules of TLS after the handshake
};

struct TTlsFailure {
  TTlsFailureKind Kind = TTlsFailureKind::None;
  long Code = 0;       // the system's status (SECURITY_STATUS or certificate HRESULT), 0 if none
  std::string Detail;  // a short technical text (a symbol such as "SEC_E_ILLEGAL_MESSAGE"), may be empty
  explicit operator bool() const { return Kind != TTlsFailureKind::None; }
};

class TTlsEngine {
 public:
  enum class TStep { Continue, Done, Failed };

  virtual ~TTlsEngine() = default;

  // One step of the handshake. `input` is whole records received since the last step (empty at
  // the first step); `consumed` says how many of its bytes were used (the rest is offered again,
  // with what arrives later). Whatever must be sent is appended to `output`. Done once the
  // handshake is complete; the certificate has not been checked yet then.
  virtual TStep Handshake(const std::string& input, size_t& consumed, std::string& output,
                          TTlsFailure& failure) = 0;
  // After Done: the server's certificate against the system's trusted roots, for the host name
  // the engine was made for, with no revocation server asked. False with `failure` set.
  virtual bool VerifyServer(TTlsFailure& failure) = 0;

  enum class TOpened { Data, PeerClosed, Failed };
  // Whole records in; their application data appended to `plain`, and anything the engine must
  // answer (a post-handshake message) appended to `output`. `consumed` as for Handshake.
  // PeerClosed once the peer's close_notify has been read.
  virtual TOpened Decrypt(const std::string& input, size_t& consumed, std::string& plain, std::string& output,
                          TTlsFailure& failure) = 0;
  // Application data into records, appended to `output`.
  virtual bool Encrypt(const char* data, size_t length, std::string& output, TTlsFailure& failure) = 0;
  // The protocol agreed on, for the curious ("TLS 1.3"); empty before Done.
  virtual std::string ProtocolName() const = 0;
};

// Makes an engine for a connection to `serverName` (sent as SNI, and the name the certificate
// must carry). Null with `failure` set when the system offers nothing usable. Runs on the thread
// that does the TLS work.
using TTlsEngineFactory = std::function<std::unique_ptr<TTlsEngine>(const std::string& serverName, TTlsFailure& failure)>;
