// A stand-in for the system's TLS in native tests: real TLS record framing around a toy protocol,
// with a client engine (for TTlsSocket) and the server side of it (for FakeNetwork::serve), so the
// TLS socket and the HTTP client can be tested byte for byte without a real TLS library.
//
// Handshake: the client sends a handshake record "CH <server name>", the server answers "SH <name
// on its certificate>", the client sends "FIN" and is done. Application data records carry their
// bytes XORed with 0x5A; an alert record (type 21) is the close_notify.
#pragma once

#include <cstdint>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "net/TlsEngine.h"
#include "net/TlsRecords.h"

namespace faketls {

inline std::string Record(uint8_t type, const std::string& payload) {
  std::string r;
  r += static_cast<char>(type);
  r += '\x03';
  r += '\x03';
  r += static_cast<char>(payload.size() >> 8);
  r += static_cast<char>(payload.size() & 0xff);
  return r + payload;
}

inline std::string Xor(std::string s) {
  for (char& c : s) c = static_cast<char>(c ^ 0x5A);
  return s;
}

// Whole records of `data` from `at` on, as (type, payload); `at` moves past them.
inline std::vector<std::pair<uint8_t, std::string>> TakeRecords(const std::string& data, size_t& at) {
  std::vector<std::pair<uint8_t, std::string>> out;
  while (data.size() - at >= 5) {
    const size_t length = (static_cast<uint8_t>(data[at + 3]) << 8) | static_cast<uint8_t>(data[at + 4]);
    if (data.size() - at < 5 + length) break;
    out.emplace_back(static_cast<uint8_t>(data[at]), data.substr(at + 5, length));
    at += 5 + length;
  }
  return out;
}

// What the engines saw, shared with the test.
struct Log {
  std::mutex lock;
  std::set<std::thread::id> threads;  // every thread that ran an engine call
  std::vector<std::string> serverNames;
  void Note(const std::string* name = nullptr) {
    std::lock_guard<std::mutex> l(lock);
    threads.insert(std::this_thread::get_id());
    if (name) serverNames.push_back(*name);
  }
};

class Engine : public TTlsEngine {
 public:
  Engine(std::string serverName, Log* log, TTlsFailureKind verifyFailure)
      : name_(std::move(serverName)), log_(log), verifyFailure_(verifyFailure) {}

  TStep Handshake(const std::string& input, size_t& consumed, std::string& output, TTlsFailure& failure) override {
    log_->Note();
    consumed = 0;
    if (!helloSent_) {
      helloSent_ = true;
      output += Record(22, "CH " + name_);
      return TStep::Continue;
    }
    size_t at = 0;
    for (const auto& [type, payload] : TakeRecords(input, at)) {
      if (type == 22 && payload.compare(0, 3, "SH ") == 0) {
        certName_ = payload.substr(3);
        consumed = at;
        output += Record(22, "FIN");
        return TStep::Done;
      }
      failure = {TTlsFailureKind::Handshake, static_cast<long>(0x80090326u), "SEC_E_ILLEGAL_MESSAGE"};
      return TStep::Failed;
    }
    return TStep::Continue;
  }

  bool VerifyServer(TTlsFailure& failure) override {
    log_->Note();
    if (verifyFailure_ != TTlsFailureKind::None) {
      failure = {verifyFailure_, static_cast<long>(0x800B0109u), "CERT_E_UNTRUSTEDROOT"};
      return false;
    }
    if (certName_ != name_) {
      failure = {TTlsFailureKind::NameMismatch, static_cast<long>(0x800B010Fu), "CERT_E_CN_NO_MATCH"};
      return false;
    }
    return true;
  }

  TOpened Decrypt(const std::string& input, size_t& consumed, std::string& plain, std::string& output,
                  TTlsFailure& failure) override {
    log_->Note();
    size_t at = 0;
    for (const auto& [type, payload] : TakeRecords(input, at)) {
      if (type == 21) {
        consumed = at;
        return TOpened::PeerClosed;
      }
      if (type != 23) {
        failure = {TTlsFailureKind::Protocol, 0, "unexpected record"};
        return TOpened::Failed;
      }
      plain += Xor(payload);
    }
    consumed = at;
    return TOpened::Data;
  }

  bool Encrypt(const char* data, size_t length, std::string& output, TTlsFailure& failure) override {
    log_->Note();
    for (size_t i = 0; i < length; i += 16384)
      output += Record(23, Xor(std::string(data + i, std::min<size_t>(16384, length - i))));
    return true;
  }

  std::string ProtocolName() const override { return "FAKE"; }

 private:
  std::string name_, certName_;
  Log* log_;
  TTlsFailureKind verifyFailure_;
  bool helloSent_ = false;
};

// The server side of one connection: optionally a proxy's CONNECT first, then the handshake, then
// one HTTP answer once a whole request (header and declared body) has arrived.
struct Server {
  std::string certName = "bbs.example";
  std::string answer = "HTTP/1.0 200 OK\r\n\r\n";
  bool proxy = false;                 // expects CONNECT first
  std::string proxyAnswer = "HTTP/1.0 200 Connection established\r\n\r\n";
  std::string plainAnswerToHello;     // answers the ClientHello in clear (not a TLS server)
  bool closeDuringHandshake = false;  // closes after the ClientHello without a word
  bool silent = false;                // never answers the ClientHello
  bool tls = true;                    // false: a plain HTTP server

  std::string clientBytes;  // everything received, as it came
  std::string connectRequest;
  std::string hello;        // the ClientHello's payload
  std::string request;      // the application data received
  bool handshakeDone = false;

  std::string Serve(const std::string& sent, bool& close) {
    clientBytes += sent;
    if (!tls) {
      request += sent;
      if (!WholeRequest()) return "";
      close = true;
      return answer;
    }
    if (proxy && connectRequest.find("\r\n\r\n") == std::string::npos) {
      connectRequest += sent;
      if (connectRequest.find("\r\n\r\n") == std::string::npos) return "";
      if (proxyAnswer.compare(0, 12, "HTTP/1.0 200") != 0) close = true;
      tlsStart_ = clientBytes.size();
      return proxyAnswer;
    }
    std::string out;
    for (const auto& [type, payload] : TakeRecords(clientBytes, tlsStart_)) {
      if (type == 22 && payload.compare(0, 3, "CH ") == 0) {
        hello = payload.substr(3);
        if (silent) return "";
        if (closeDuringHandshake) {
          close = true;
          return "";
        }
        if (!plainAnswerToHello.empty()) {
          close = true;
          return plainAnswerToHello;
        }
        out += Record(22, "SH " + certName);
      } else if (type == 22 && payload == "FIN") {
        handshakeDone = true;
      } else if (type == 23) {
        request += Xor(payload);
        if (WholeRequest()) {
          for (size_t i = 0; i < answer.size(); i += 16384) out += Record(23, Xor(answer.substr(i, 16384)));
          out += Record(21, std::string("\x01\x00", 2));
          close = true;
        }
      }
    }
    return out;
  }

  bool WholeRequest() const {
    const auto end = request.find("\r\n\r\n");
    if (end == std::string::npos) return false;
    size_t length = 0;
    const auto cl = request.find("Content-Length: ");
    if (cl != std::string::npos && cl < end) length = std::stoul(request.substr(cl + 16));
    return request.size() >= end + 4 + length;
  }

 private:
  size_t tlsStart_ = 0;
};

inline TTlsEngineFactory Factory(Log* log, TTlsFailureKind verifyFailure = TTlsFailureKind::None) {
  return [log, verifyFailure](const std::string& name, TTlsFailure&) -> std::unique_ptr<TTlsEngine> {
    log->Note(&name);
    return std::make_unique<Engine>(name, log, verifyFailure);
  };
}

}  // namespace faketls
