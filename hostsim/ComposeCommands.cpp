// The stand-in as a composing mail client. "compose" opens a composition window in a mailbox and
// lets the plug-in mark it (BKC_OnOpenCompose, which may set headers through
// BKA_CompSetSpecifiedHeader); "send" builds the message source as the client would, the
// window's headers first and then the text the user wrote, hands it to BKC_OnSend and tells
// whether the client would still send it itself; "send-raw" hands a message file over as it is.
#include <windows.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "Commands.h"
#include "HostState.h"

namespace {

std::vector<HWND> g_compositions;

std::string ReadMessageFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw CommandError("cannot read " + path);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

HWND Composition(const CommandArgs& args) {
  const int index = ArgInt(args, 0, "composition number");
  if (index < 1 || static_cast<size_t>(index) > g_compositions.size() || !g_compositions[index - 1])
    throw CommandError("no composition " + std::to_string(index));
  return g_compositions[index - 1];
}

// Hands the source to BKC_OnSend; the client sends the message itself unless told -2.
CommandOutput SendSource(const std::string& source) {
  auto fn = reinterpret_cast<int(WINAPI*)(LPCSTR)>(PluginProc("BKC_OnSend"));
  if (!fn) throw CommandError("not loaded");
  FILETIME before;
  GetSystemTimeAsFileTime(&before);
  LARGE_INTEGER frequency, called, returned;
  QueryPerformanceFrequency(&frequency);
  QueryPerformanceCounter(&called);
  const int result = fn(source.c_str());
  QueryPerformanceCounter(&returned);
  const bool hostSends = result != -2;
  if (hostSends) Host().outbox.push_back(source);
  // The moment of the call, as Unix time, for measurements against peers on the Linux side.
  const unsigned long long ticks = (static_cast<unsigned long long>(before.dwHighDateTime) << 32) | before.dwLowDateTime;
  char sentAt[64];
  snprintf(sentAt, sizeof sentAt, "sent-at: %llu.%07llu", ticks / 10000000ULL - 11644473600ULL, ticks % 10000000ULL);
  char took[64];
  snprintf(took, sizeof took, "took: %.1f ms",
           static_cast<double>(returned.QuadPart - called.QuadPart) * 1000.0 / static_cast<double>(frequency.QuadPart));
  return {"result: " + std::to_string(result), std::string("host-sends: ") + (hostSends ? "yes" : "no"), sentAt, took};
}

CommandOutput Compose(const CommandArgs& args) {
  auto fn = reinterpret_cast<int(WINAPI*)(HWND, int)>(PluginProc("BKC_OnOpenCompose"));
  if (!fn) throw CommandError("not loaded");
  HostState& h = Host();
  if (!args.empty()) h.currentMailbox = args[0];
  const int mode = args.size() > 1 ? ArgInt(args, 1, "mode") : 0;
  HWND wnd = CreateWindowA("STATIC", "composition", WS_OVERLAPPED, 0, 0, 400, 300, nullptr, nullptr,
                           GetModuleHandleA(nullptr), nullptr);
  if (!wnd) throw CommandError("cannot create a composition window");
  g_compositions.push_back(wnd);
  const int result = fn(wnd, mode);
  CommandOutput out = {"compose: " + std::to_string(g_compositions.size()), "result: " + std::to_string(result)};
  for (const auto& [name, value] : h.composeHeaders[wnd]) out.push_back("header: " + name + ": " + value);
  return out;
}

CommandOutput Send(const CommandArgs& args) {
  HWND wnd = Composition(args);
  const std::string text = ReadMessageFile(Arg(args, 1, "message file"));
  std::string source;
  for (const auto& [name, value] : Host().composeHeaders[wnd]) source += name + ": " + value + "\r\n";
  source += text;
  CommandOutput out = SendSource(source);
  // A sent composition is closed.
  Host().composeHeaders.erase(wnd);
  DestroyWindow(wnd);
  g_compositions[static_cast<size_t>(ArgInt(args, 0, "composition number")) - 1] = nullptr;
  return out;
}

CommandOutput SendRaw(const CommandArgs& args) { return SendSource(ReadMessageFile(Arg(args, 0, "message file"))); }

CommandOutput Outbox(const CommandArgs&) {
  return {"outbox: " + std::to_string(Host().outbox.size())};
}

// Message-only windows of a class (the plug-in's hidden socket windows, for instance).
CommandOutput CountWindows(const CommandArgs& args) {
  const std::string& className = Arg(args, 0, "window class");
  int count = 0;
  HWND wnd = nullptr;
  while ((wnd = FindWindowExA(HWND_MESSAGE, wnd, className.c_str(), nullptr)) != nullptr) ++count;
  return {"windows: " + std::to_string(count)};
}

// Runs the message loop until a status text begins with TEXT (one already shown counts).
CommandOutput WaitStatus(const CommandArgs& args) {
  const std::string& prefix = Arg(args, 0, "text");
  const int timeoutMs = args.size() > 1 ? ArgInt(args, 1, "milliseconds") : 30000;
  auto shown = [&prefix] {
    std::lock_guard<std::mutex> g(Host().statusLock);
    for (const auto& s : Host().statuses)
      if (s.compare(0, prefix.size(), prefix) == 0) return true;
    return false;
  };
  if (!PumpUntil(shown, timeoutMs)) throw CommandError("no such status text in time");
  return {};
}

CommandRegistrar compose("compose", "[MAILBOX [MODE]]: opens a composition (BKC_OnOpenCompose), prints its headers",
                         Compose);
CommandRegistrar send("send", "N FILE: sends composition N with the text in FILE (BKC_OnSend)", Send);
CommandRegistrar sendRaw("send-raw", "FILE: hands the message source in FILE to BKC_OnSend", SendRaw);
CommandRegistrar countWindows("count-windows", "CLASS: counts the message-only windows of a class", CountWindows);
CommandRegistrar waitStatus("wait-status", "TEXT [MS]: runs the message loop until a status text begins with TEXT",
                              WaitStatus);
CommandRegistrar outbox("outbox", ": how many messages the client has sent itself", Outbox);

}  // namespace
