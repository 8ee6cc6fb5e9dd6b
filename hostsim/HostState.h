// The host stand-in's state: what a mail client holds while a plug-in runs in it. Everything
// here is touched on the main (user-interface) thread unless it says otherwise.
#pragma once

#include <windows.h>

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

struct RegisteredCommand {
  std::string comment;
  int menuKind = 0;
  void(WINAPI* callback)(HWND, LPARAM) = nullptr;
  UINT(WINAPI* uiCallback)(HWND, LPARAM) = nullptr;
};

struct HostState {
  std::string dllPath;
  std::string dataFolder;  // ends with a backslash
  std::string version = "2.75.00";
  std::string currentMailbox;
  std::string currentFolder;
  HWND mainWnd = nullptr, treeWnd = nullptr, listWnd = nullptr, viewWnd = nullptr, statusWnd = nullptr;
  HMENU menuBar = nullptr;
  HMODULE plugin = nullptr;

  std::vector<RegisteredCommand> commands;  // identifier = index + 1000
  // Headers that BKA_CompSetSpecifiedHeader set, per compose window.
  std::map<HWND, std::vector<std::pair<std::string, std::string>>> composeHeaders;
  // Messages the client sent itself after BKC_OnSend left them to it (message sources).
  std::vector<std::string> outbox;
  // Messages that BKA_AppendMessage stored: (folder identifier, message text).
  std::vector<std::pair<std::string, std::string>> appended;
  bool refuseAppend = false;
  std::vector<int> ignoredCommands;  // menu commands this host does not have (another version)  // a host that will not store (a full disk, a folder gone)

  // Status-line texts; BKA_SetMessageText may be called from the plug-in's worker threads.
  std::mutex statusLock;
  std::vector<std::string> statuses;
  bool quit = false;
  // While set, commands that arrive wait in `heldCommands` (a dialog about to show: commands
  // dispatched by its loop before it shows could not act in it).
  bool holdCommands = false;
  std::vector<std::string*> heldCommands;
  // How long the status bar takes to show a text sent from another thread (a busy host).
  int statusDelayMs = 0;
  // Status texts sent from other threads that the main thread has not taken yet (any thread).
  std::atomic<int> statusCallsWaiting{0};
  std::atomic<bool> exited{false};     // BKC_OnExit has returned and the plug-in was not started again
  std::atomic<int> callsAfterExit{0};  // host functions the plug-in called since then
};

HostState& Host();

// A status-line text: recorded and printed on the main thread (other threads wait for it).
void SetStatusText(const std::string& text);
void RecordStatus(const std::string& text);

// One output line (raw bytes, LF-terminated), safe from any thread.
void Emit(const std::string& line);

// Runs the message loop for `ms` milliseconds, or until `done` holds.
void PumpFor(int ms);
bool PumpUntil(const std::function<bool()>& done, int timeoutMs);
// Answers the running command later: "ok" once `done` holds, "err <failure>" after `timeoutMs`.
// The command returns at once (by throwing CommandAnswered), and whatever message loop runs on
// this thread checks the condition meanwhile. A wait that pumped messages itself would sit on top
// of any modal loop that one of those messages starts, and that loop could not end (nor a
// dialog's work after it happen) before the wait had given up.
[[noreturn]] void AnswerWhen(std::function<bool()> done, int timeoutMs, const std::string& failure);

// Lets held commands run, in the order they came.
void ReleaseHeldCommands();

// Posted to the main window: a command line read from stdin (lParam: a new std::string), the end
// of stdin.
constexpr UINT WM_HOSTSIM_COMMAND = WM_APP + 1;
constexpr UINT WM_HOSTSIM_EOF = WM_APP + 2;
// Posted to the main window by the loop-delay probe (ProcessFigureCommands.cpp); lParam is when.
constexpr UINT WM_HOSTSIM_PING = WM_APP + 4;
void NoteLoopPing(LPARAM sentAt);
// Dispatches a message of the main thread's loops, noting the processor time of the longest
// handler while the loop-delay probe runs (ProcessFigureCommands.cpp).
void DispatchNoted(const MSG& msg);

// The loaded plug-in's export `name`, or null.
FARPROC PluginProc(const char* name);
