// TPop: the local POP3 server. It owns the listening socket (127.0.0.1 only, `Port`) and feeds
// the POP3 dialogue (Pop3Dialogue.h) with the lines of its connections, and asks the dialogue now
// and then whether its session has been silent too long.
#pragma once

#include <map>
#include <memory>

#include "pop/TcpServer_win32.h"
#include "pop/Pop3Dialogue.h"

// "Winsockエラー: …": the port, the cause and, when another program holds the port, what to do.
std::string ListenFailureText(uint16_t port, int32_t code, const std::string& cause);

class TPop {
 public:
  // Starts listening at once; a port that cannot be opened shows ListenFailureText in the
  // status line and leaves the service without a listener.
  TPop(uint16_t port, TPopEnvironment env);
  ~TPop();

  TKTcpServer& Server() { return *server_; }
  TPopService& Service() { return *service_; }

  // The longest line a client may send (a client that never ends its line is dropped past it).
  static constexpr size_t kMaxLineLength = 64 * 1024;
  // While more than this waits to go out on a connection, its next command is left unread, so a
  // client that asks for messages without reading the answers cannot fill the host's memory.
  static constexpr size_t kMaxQueuedReplies = 4 * 1024 * 1024;
  // How much of a long reply (LIST, UIDL, RETR) is made at a time: the next piece is made when
  // the queue has drained, so each socket event on the host's thread does a bounded amount of work.
  static constexpr size_t kReplyPiece = 64 * 1024;

 private:
  class Connection;
  std::function<void(const std::string&)> showStatus_;
  std::unique_ptr<TPopService> service_;
  std::unique_ptr<TKTcpServer> server_;
  std::map<TKTcpChildSock*, std::unique_ptr<Connection>> connections_;
};
