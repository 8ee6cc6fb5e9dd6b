// The TCP server, the parts that need no sockets: receive modes, the text-mode line framing and
// the send queue (the Winsock error texts are in net/WinsockErrors.h). The message-driven sockets themselves are in
// TcpServer_win32.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>

#include "net/WinsockErrors.h"

enum TKTcpRecvMode { ktrmBinary, ktrmText };

// Whether a text-mode receive buffer holds a complete line. A lone CR or LF that is the last byte
// does not end a line yet: its partner may still be on the way.
bool KTcpHasCompleteLine(const std::string& buffer);

// The length of the first line of a text-mode buffer, its terminator included; 0 when no line is
// complete.
size_t KTcpLineLength(const std::string& buffer);

// ReadLine on a receive buffer: in ktrmText the first complete line with its terminator (empty
// when there is none), in ktrmBinary everything. `moreLineEnds` tells whether what is left still
// holds a CR or LF, so that the socket reports itself again.
std::string KTcpTakeLine(std::string& buffer, TKTcpRecvMode mode, bool* moreLineEnds);

// A connection's queue of bytes to send. Any thread may add; the socket's own thread drains it.
class TKSendQueue {
 public:
  void Push(const char* data, size_t length);
  // Offers the unsent rest of the head buffer to `send`, which returns the count it took (0 when
  // the socket would block, -1 on failure); repeats while buffers remain and sending succeeds.
  // Returns 1 when everything went, 0 when the socket would block, -1 on a failure.
  template <typename SendFn>
  int Drain(SendFn&& send) {
    std::lock_guard<std::mutex> g(lock_);
    while (!buffers_.empty()) {
      Buffer& head = buffers_.front();
      const long sent = send(head.data.data() + head.position, head.data.size() - head.position);
      if (sent < 0) return -1;
      if (sent == 0) return 0;
      head.position += static_cast<size_t>(sent);
      if (head.position >= head.data.size()) buffers_.pop_front();
    }
    return 1;
  }
  void Clear();
  bool Empty() const;
  size_t Pending() const;  // bytes not yet sent

 private:
  struct Buffer {
    std::string data;
    size_t position = 0;
  };
  mutable std::mutex lock_;
  std::deque<Buffer> buffers_;
};
