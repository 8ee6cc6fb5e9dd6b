// The host stand-in: a small mail client that loads Qarn.dll, exports the host API from its own
// executable, runs a message loop and takes commands (from its arguments, then stdin).
//
//   hostsim.exe --dll PATH --data DATAFOLDER [--version TEXT] [--mailbox ID] [--folder ID]
//               [--stdin] [COMMAND ...]
//
// Each COMMAND argument is one command line; with --stdin, further lines are read from standard
// input until "quit" or its end. Commands run on the main thread, between messages, so sockets
// and windows of the plug-in keep working while a command waits (PumpFor).
#include <windows.h>

#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <commctrl.h>

#include "Commands.h"
#include "HostDialogs.h"
#include "HostState.h"

namespace {

constexpr UINT WM_HOSTSIM_STATUS = WM_APP + 3;

std::mutex g_emitLock;

LRESULT CALLBACK MainWndProc(HWND wnd, UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case WM_HOSTSIM_COMMAND: {
      std::string* line = reinterpret_cast<std::string*>(lp);
      if (Host().holdCommands) {
        Host().heldCommands.push_back(line);
        return 0;
      }
      RunCommandLine(*line);
      delete line;
      return 0;
    }
    case WM_HOSTSIM_EOF:
      if (Host().holdCommands) {
        Host().heldCommands.push_back(nullptr);  // the end of input, after the held commands
        return 0;
      }
      Host().quit = true;
      return 0;
    case WM_HOSTSIM_STATUS:
      // Counted down here, where the main thread takes the text: a sender that is answered but
      // has not run on yet no longer counts as waiting.
      --Host().statusCallsWaiting;
      if (Host().statusDelayMs > 0) Sleep(static_cast<DWORD>(Host().statusDelayMs));
      RecordStatus(*reinterpret_cast<const std::string*>(lp));
      return 0;
    case WM_HOSTSIM_PING:
      NoteLoopPing(lp);
      return 0;
    case WM_CLOSE:
      Host().quit = true;
      return 0;
    default: {
      bool handled = false;
      const LRESULT r = HandleMainWindowMessage(wnd, msg, wp, lp, handled);
      return handled ? r : DefWindowProcA(wnd, msg, wp, lp);
    }
  }
}

void CreateHostWindows() {
  WNDCLASSA wc = {};
  wc.lpfnWndProc = MainWndProc;
  wc.hInstance = GetModuleHandleA(nullptr);
  wc.lpszClassName = "HostSimMain";
  wc.hCursor = LoadCursor(nullptr, IDC_ARROW);
  wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
  RegisterClassA(&wc);
  CreateMainWindow();
}

// Reads stdin lines on a thread of its own and hands each to the main window.
void StdinReader(HWND target) {
  HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
  std::string pending;
  char buf[4096];
  DWORD got = 0;
  while (ReadFile(in, buf, sizeof buf, &got, nullptr) && got > 0) {
    pending.append(buf, got);
    size_t nl;
    while ((nl = pending.find('\n')) != std::string::npos) {
      std::string line = pending.substr(0, nl);
      pending.erase(0, nl + 1);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      PostMessageA(target, WM_HOSTSIM_COMMAND, 0, reinterpret_cast<LPARAM>(new std::string(line)));
    }
  }
  if (!pending.empty())
    PostMessageA(target, WM_HOSTSIM_COMMAND, 0, reinterpret_cast<LPARAM>(new std::string(pending)));
  PostMessageA(target, WM_HOSTSIM_EOF, 0, 0);
}

std::string WithTrailingBackslash(std::string s) {
  if (!s.empty() && s.back() != '\\') s += '\\';
  return s;
}

}  // namespace

HostState& Host() {
  static HostState state;
  return state;
}

void RecordStatus(const std::string& text) {
  {
    std::lock_guard<std::mutex> g(Host().statusLock);
    Host().statuses.push_back(text);
  }
  if (Host().statusWnd) SendMessageA(Host().statusWnd, SB_SETTEXTA, 0, reinterpret_cast<LPARAM>(text.c_str()));
  Emit("status: " + text);
}

void SetStatusText(const std::string& text) {
  // The status bar belongs to the main window: a call from another thread waits until the main
  // thread has shown the text, as a real mail client's status bar does.
  HostState& h = Host();
  if (h.mainWnd && GetWindowThreadProcessId(h.mainWnd, nullptr) != GetCurrentThreadId()) {
    ++h.statusCallsWaiting;
    SendMessageA(h.mainWnd, WM_HOSTSIM_STATUS, 0, reinterpret_cast<LPARAM>(&text));
    return;
  }
  RecordStatus(text);
}

void Emit(const std::string& line) {
  std::lock_guard<std::mutex> g(g_emitLock);
  const std::string out = line + "\n";
  DWORD written = 0;
  WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), out.data(), static_cast<DWORD>(out.size()), &written, nullptr);
}

bool PumpUntil(const std::function<bool()>& done, int timeoutMs) {
  // Commands that arrive while another one waits are kept and handed back, in order, when the
  // wait ends. (Put back into the queue at once, they would keep it from ever being empty, and a
  // dialog that the system shows only once its queue is empty would never show.)
  std::vector<MSG> kept;
  const DWORD start = GetTickCount();
  bool result;
  for (;;) {
    if (done && done()) {
      result = true;
      break;
    }
    if (static_cast<int>(GetTickCount() - start) >= timeoutMs) {
      result = done ? done() : true;
      break;
    }
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
      if (msg.message == WM_HOSTSIM_COMMAND || msg.message == WM_HOSTSIM_EOF) {
        kept.push_back(msg);
        continue;
      }
      TranslateMessage(&msg);
      DispatchNoted(msg);
    }
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 5, QS_ALLINPUT);
  }
  for (const MSG& m : kept) PostMessageA(m.hwnd, m.message, m.wParam, m.lParam);
  return result;
}

void PumpFor(int ms) { PumpUntil(nullptr, ms); }

namespace {

struct PendingAnswer {
  std::function<bool()> done;
  DWORD start;
  int timeoutMs;
  std::string failure;
};
std::map<UINT_PTR, PendingAnswer> g_pendingAnswers;

void CALLBACK CheckPendingAnswer(HWND, UINT, UINT_PTR timer, DWORD) {
  const auto it = g_pendingAnswers.find(timer);
  if (it == g_pendingAnswers.end()) return;
  const bool done = it->second.done();
  if (!done && static_cast<int>(GetTickCount() - it->second.start) < it->second.timeoutMs) return;
  KillTimer(nullptr, timer);
  const std::string failure = it->second.failure;
  g_pendingAnswers.erase(it);
  Emit(done ? std::string("ok") : "err " + failure);
}

}  // namespace

void AnswerWhen(std::function<bool()> done, int timeoutMs, const std::string& failure) {
  if (done()) {
    Emit("ok");
    throw CommandAnswered();
  }
  const UINT_PTR timer = SetTimer(nullptr, 0, 10, CheckPendingAnswer);
  if (!timer) throw CommandError("no timer for the wait");
  g_pendingAnswers[timer] = PendingAnswer{std::move(done), GetTickCount(), timeoutMs, failure};
  throw CommandAnswered();
}

void ReleaseHeldCommands() {
  HostState& h = Host();
  h.holdCommands = false;
  for (std::string* line : h.heldCommands) {
    if (line)
      PostMessageA(h.mainWnd, WM_HOSTSIM_COMMAND, 0, reinterpret_cast<LPARAM>(line));
    else
      PostMessageA(h.mainWnd, WM_HOSTSIM_EOF, 0, 0);
  }
  h.heldCommands.clear();
}

FARPROC PluginProc(const char* name) {
  return Host().plugin ? GetProcAddress(Host().plugin, name) : nullptr;
}

int main(int argc, char** argv) {
  HostState& h = Host();
  bool readStdin = false;
  std::vector<std::string> commands;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto next = [&]() -> std::string { return i + 1 < argc ? argv[++i] : ""; };
    if (a == "--dll") h.dllPath = next();
    else if (a == "--data") h.dataFolder = WithTrailingBackslash(next());
    else if (a == "--version") h.version = next();
    else if (a == "--mailbox") h.currentMailbox = next();
    else if (a == "--folder") h.currentFolder = next();
    else if (a == "--stdin") readStdin = true;
    else commands.push_back(a);
  }
  CreateHostWindows();
  for (const auto& c : commands) {
    RunCommandLine(c);
    if (h.quit) break;
  }
  if (readStdin && !h.quit) {
    std::thread(StdinReader, h.mainWnd).detach();
    MSG msg;
    while (!h.quit && GetMessageA(&msg, nullptr, 0, 0) > 0) {
      TranslateMessage(&msg);
      DispatchNoted(msg);
    }
  }
  // A plug-in still loaded is stopped and unloaded as the host would at its exit.
  if (h.plugin) {
    RunCommandLine("unload");
  }
  ExitProcess(0);
}
