/*
 * Frames text-mode receive buffers into lines ended by CR LF, a lone CR or a lone LF. It also
 * keeps a mutex-guarded queue of outgoing buffers, each with its own send position. Position
 * returns a 1-based index so that 0 can mean absent.
 */
#include "pop/TcpFraming.h"

namespace {

// 1-based position of the first occurrence, 0 when absent.
size_t Position(const std::string& s, const char* what) {
  const size_t p = s.find(what);
  return p == std::string::npos ? 0 : p + 1;
}

}  // namespace

bool KTcpHasCompleteLine(const std::string& buffer) {
  const size_t length = buffer.size();
  if (Position(buffer, "\r\n")) return true;
  const size_t r = Position(buffer, "\r");
  // A CR counts only if it is not the last byte: for "AB\r", r is 3, which equals the length, so
  // no line yet.
  if (r && r < length) return true;
  const size_t n = Position(buffer, "\n");
  return n && n < length;
}

size_t KTcpLineLength(const std::string& buffer) {
  const size_t length = buffer.size();
  const size_t c = Position(buffer, "\r\n");
  const size_t r = Position(buffer, "\r");
  const size_t n = Position(buffer, "\n");
  // For "A\nB\r\n", n is 2 while r and c are 4, so the first line is the 2 bytes "A\n".
  if (n > 0 && r > n) return n;  // an LF before the first CR
  if (r < c) return r;           // a lone CR before the first CR LF
  // c + 1 takes in both terminator bytes: for "AB\r\n", c is 3 and the line is 4 bytes.
  if (c > 0) return c + 1;
  if (r > 0 && r < length) return r;
  if (n > 0 && n < length) return n;
  return 0;
}

std::string KTcpTakeLine(std::string& buffer, TKTcpRecvMode mode, bool* moreLineEnds) {
  std::string line;
  if (mode == ktrmBinary) {
    line.swap(buffer);
  } else if (const size_t end = KTcpLineLength(buffer)) {
    line = buffer.substr(0, end);
    buffer.erase(0, end);
  }
  // Checked after the line is removed, so it tells whether another terminator is still waiting.
  if (moreLineEnds) *moreLineEnds = buffer.find_first_of("\r\n") != std::string::npos;
  return line;
}

void TKSendQueue::Push(const char* data, size_t length) {
  std::lock_guard<std::mutex> g(lock_);
  buffers_.push_back({std::string(data, length), 0});
}

void TKSendQueue::Clear() {
  std::lock_guard<std::mutex> g(lock_);
  buffers_.clear();
}

bool TKSendQueue::Empty() const {
  std::lock_guard<std::mutex> g(lock_);
  return buffers_.empty();
}

size_t TKSendQueue::Pending() const {
  std::lock_guard<std::mutex> g(lock_);
  size_t n = 0;
  // Adds up only the unsent remainder of each buffer.
  for (const Buffer& b : buffers_) n += b.data.size() - b.position;
  return n;
}
