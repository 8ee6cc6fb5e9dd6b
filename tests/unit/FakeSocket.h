// A scripted client socket for the HTTP client's tests: it plays a name service and one server
// per connection, and queues every event as the real socket's window would, to be run by
// RunPending (the owning thread's message loop). Any thread may queue; the owner runs.
#pragma once

#include <algorithm>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "net/ClientSocket.h"

struct FakeNetwork {
  // Names the lookups know; any other name fails with 11001.
  std::map<std::string, std::string> hosts{{"bbs.example", "10.0.0.1"}, {"proxy.example", "10.0.0.9"}};
  // Ports that refuse at once (Connect returns 10061) or later (the connect report says 10061).
  std::vector<std::string> refuseAtOnce, refuseLater;
  // One answer per connection, taken in order; when none is left the server closes without a word.
  std::deque<std::string> responses;
  // Split each answer into pieces of this size (0: one piece).
  size_t deliverPieces = 0;
  // Server closes after its answer (otherwise only when the client closes).
  bool closeAfterResponse = true;
  // A server that answers each send itself, in place of `responses`: given the connection's
  // number and the bytes just sent, it returns the bytes to deliver, and sets `close` to close the
  // connection after them.
  std::function<std::string(size_t connection, const std::string& sent, bool& close)> serve;
  // After its answer, each open connection's server sends one more byte at every Trickle().
  bool trickle = false;
  std::vector<std::function<void()>> tricklers;  // one per answered connection
  void Trickle() {
    std::vector<std::function<void()>> all;
    {
      std::lock_guard<std::mutex> lock(queueLock);
      all = tricklers;
    }
    for (auto& t : all) Queue(t);
  }

  struct Connection {
    std::string address, port, request;
  };
  std::vector<Connection> connections;
  std::vector<std::string> lookups;
  int closesReported = 0;

  // The owning thread's message queue, shared by all sockets of this network; any thread may
  // queue. A call of a socket that has been freed meanwhile is dropped.
  void Queue(std::function<void()> call) {
    std::lock_guard<std::mutex> lock(queueLock);
    pending.push_back(std::move(call));
  }
  // Runs what is queued, in order, including what the runs queue; returns the count run.
  int RunPending() {
    int count = 0;
    for (;;) {
      std::function<void()> call;
      {
        std::lock_guard<std::mutex> lock(queueLock);
        if (pending.empty()) return count;
        call = std::move(pending.front());
        pending.pop_front();
      }
      call();
      ++count;
    }
  }
  std::mutex queueLock;
  std::deque<std::function<void()>> pending;
};

class FakeSocket : public TClientSocket {
 public:
  explicit FakeSocket(std::shared_ptr<FakeNetwork> net) : net_(std::move(net)), owner_(std::this_thread::get_id()) {}

  bool DnsLookup(const std::string& host, std::string& message) override {
    if (host.empty()) {
      message = "no host name";
      return false;
    }
    net_->lookups.push_back(host);
    const unsigned serial = ++lookupSerial_;
    auto it = net_->hosts.find(host);
    const bool known = it != net_->hosts.end() || host.find_first_not_of("0123456789.") == std::string::npos;
    result_ = it != net_->hosts.end() ? it->second : host;
    Queue([this, serial, known] {
      if (serial != lookupSerial_) return;
      Dispatch([known](TClientSocketHandler& h) { h.SocketDnsLookupDone(known ? 0 : 11001); });
    });
    return true;
  }
  std::string DnsResult() const override { return result_; }
  void CancelDnsLookup() override { ++lookupSerial_; }

  int Connect(const std::string& address, const std::string& port) override {
    for (const auto& p : net_->refuseAtOnce)
      if (p == port) return 10061;
    net_->connections.push_back({address, port, ""});
    index_ = net_->connections.size() - 1;
    open_ = true;
    const bool refuse = std::find(net_->refuseLater.begin(), net_->refuseLater.end(), port) != net_->refuseLater.end();
    const size_t conn = index_;
    Queue([this, refuse, conn] {
      if (conn != index_ || !open_) return;
      if (refuse) {
        open_ = false;
        Dispatch([](TClientSocketHandler& h) { h.SocketSessionConnected(10061); });
        return;
      }
      connected_ = true;
      Dispatch([](TClientSocketHandler& h) { h.SocketSessionConnected(0); });
    });
    return 0;
  }
  bool IsConnected() const override { return connected_; }

  void Send(const char* data, size_t length) override {
    if (!connected_) return;
    net_->connections[index_].request.append(data, length);
    const size_t conn = index_;
    Queue([this, conn] {
      if (conn != index_ || !connected_) return;
      Dispatch([](TClientSocketHandler& h) { h.SocketDataSent(0); });
    });
    if (net_->serve) {
      bool close = false;
      const std::string answer = net_->serve(index_, std::string(data, length), close);
      // In pieces (deliverPieces), each its own event, so that the reader meets them one by one.
      const size_t piece = net_->deliverPieces ? net_->deliverPieces : std::max<size_t>(answer.size(), 1);
      for (size_t i = 0; i < answer.size(); i += piece) {
        Queue([this, conn, part = answer.substr(i, piece)] {
          if (conn != index_ || !connected_) return;
          incoming_ += part;
          Dispatch([](TClientSocketHandler& h) { h.SocketDataAvailable(0); });
        });
      }
      if (close) {
        Queue([this, conn] {
          if (conn == index_ && connected_) Close();
        });
      }
      return;
    }
    MaybeAnswer();
  }

  int Receive(char* buffer, size_t length) override {
    if (!connected_) return 0;
    const size_t n = std::min(length, incoming_.size());
    std::copy(incoming_.begin(), incoming_.begin() + static_cast<long>(n), buffer);
    incoming_.erase(0, n);
    return static_cast<int>(n);
  }

  void Close() override {
    open_ = false;
    if (!connected_) return;
    connected_ = false;
    incoming_.clear();
    ++net_->closesReported;
    Dispatch([](TClientSocketHandler& h) { h.SocketSessionClosed(0); });
  }

  std::string ErrorText(int code) const override { return "error text " + std::to_string(code); }

  void PostToOwner(std::function<void()> call) override { Queue(std::move(call)); }
  bool OnOwnerThread() const override { return std::this_thread::get_id() == owner_; }
  void ProcessMessages(bool, unsigned) override { RunPending(); }

  int RunPending() { return net_->RunPending(); }

 private:
  void Queue(std::function<void()> call) {
    std::weak_ptr<int> alive = alive_;
    net_->Queue([alive, call = std::move(call)] {
      if (alive.lock()) call();
    });
  }

  // The server answers once the request header and its declared body are in.
  void MaybeAnswer() {
    const std::string& req = net_->connections[index_].request;
    const auto headerEnd = req.find("\r\n\r\n");
    if (headerEnd == std::string::npos || answered_ == index_ + 1) return;
    size_t bodyLength = 0;
    const auto cl = req.find("Content-Length: ");
    if (cl != std::string::npos && cl < headerEnd) bodyLength = std::stoul(req.substr(cl + 16));
    if (req.size() < headerEnd + 4 + bodyLength) return;
    answered_ = index_ + 1;
    const size_t conn = index_;
    const bool any = !net_->responses.empty();
    std::string response;
    if (any) {
      response = net_->responses.front();
      net_->responses.pop_front();
    }
    Queue([this, conn, any, response] {
      if (conn != index_ || !connected_) return;
      if (any) {
        const size_t piece = net_->deliverPieces ? net_->deliverPieces : response.size();
        for (size_t i = 0; i < response.size() && connected_ && conn == index_; i += piece) {
          incoming_ += response.substr(i, piece);
          Dispatch([](TClientSocketHandler& h) { h.SocketDataAvailable(0); });
        }
        if (net_->trickle) {
          std::weak_ptr<int> alive = alive_;
          std::lock_guard<std::mutex> lock(net_->queueLock);
          net_->tricklers.push_back([this, alive, conn] {
            if (!alive.lock() || conn != index_ || !connected_) return;
            incoming_ += "x";
            Dispatch([](TClientSocketHandler& h) { h.SocketDataAvailable(0); });
          });
        }
        if (!net_->closeAfterResponse) return;
      }
      if (connected_ && conn == index_) Close();
    });
  }

  std::shared_ptr<FakeNetwork> net_;
  std::thread::id owner_;
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
  std::string result_;
  unsigned lookupSerial_ = 0;
  size_t index_ = 0;
  size_t answered_ = 0;
  bool open_ = false;
  bool connected_ = false;
  std::string incoming_;
};
