// TWSocket: the message-driven client socket. Its hidden message-only window belongs to the
// thread that creates it; Winsock reports lookups and network events to that window, so every
// event runs on that thread from its message loop, never inside the call that caused it.
//
// Each connection gets its own notification message number, so a notification still queued for
// a closed socket can never reach the next connection, even when Winsock reuses the handle.
#pragma once

#include <winsock2.h>
#include <windows.h>

#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "common/WindowClass_win32.h"
#include "net/ClientSocket.h"

class TWSocket : public TClientSocket {
 public:
  TWSocket();
  ~TWSocket() override;

  bool DnsLookup(const std::string& host, std::string& message) override;
  std::string DnsResult() const override { return dnsResult_; }
  void CancelDnsLookup() override;
  int Connect(const std::string& address, const std::string& port) override;
  bool IsConnected() const override { return connected_; }
  void Send(const char* data, size_t length) override;
  int Receive(char* buffer, size_t length) override;
  void Close() override;
  std::string ErrorText(int code) const override;
  void PostToOwner(std::function<void()> call) override;
  bool OnOwnerThread() const override;
  void ProcessMessages(bool onlyOwn, unsigned waitMs) override;

  HWND Window() const { return wnd_; }

 private:
  static LRESULT CALLBACK WndProc(HWND wnd, UINT msg, WPARAM wp, LPARAM lp);
  LRESULT Handle(UINT msg, WPARAM wp, LPARAM lp);
  void OnSocketEvent(int event, int error);
  bool FlushSendQueue(int& error);  // true when everything queued has gone out
  void CloseSocketHandle();

  TWindowClassUse windowClass_;  // declared first: the class outlives the window
  HWND wnd_ = nullptr;
  DWORD ownerThread_ = 0;
  bool winsockStarted_ = false;

  SOCKET sock_ = INVALID_SOCKET;
  bool connected_ = false;
  unsigned connection_ = 0;  // serial of the current connection
  UINT socketMsg_ = 0;       // its notification message

  HANDLE dnsTask_ = nullptr;
  unsigned dnsSerial_ = 0;
  // The buffer Winsock fills for the lookup under way. Each lookup has its own; a cancelled lookup's
  // buffer is abandoned, never freed, because Winsock may still write into it after the cancel.
  char* hostEntry_ = nullptr;
  std::string dnsResult_;

  std::string sendQueue_;
  size_t sendPos_ = 0;

  std::mutex callsLock_;
  std::deque<std::function<void()>> calls_;
};

// Makes TWSocket, under the TLS socket with the system's TLS, the socket of the posting path, and
// installs the thread message pump.
void InstallWinSockets();
// Handles the calling thread's messages; waits up to `waitMs` when none is waiting.
void PumpThreadMessages(unsigned waitMs);
