// Loading, identity, start and stop, and the status-line log.
#include <windows.h>
#include <psapi.h>

#include <cstring>

#include "Commands.h"
#include "HostDialogs.h"
#include "HostState.h"

namespace {

bool g_started = false;
HINSTANCE g_lastPlugin = nullptr;  // the last library loaded, remembered once it is unloaded

CommandOutput Load(const CommandArgs& args) {
  HostState& h = Host();
  if (h.plugin) throw CommandError("already loaded");
  const std::string path = args.empty() ? h.dllPath : args[0];
  h.plugin = LoadLibraryA(path.c_str());
  if (!h.plugin) throw CommandError("load failed (error " + std::to_string(GetLastError()) + ")");
  g_lastPlugin = h.plugin;
  return {"loaded"};
}

// Which of the named window classes are registered for the plug-in's library (the last one
// loaded, also after it was unloaded: a class it left behind would point into code that is gone).
CommandOutput WindowClasses(const CommandArgs& args) {
  CommandOutput out;
  for (const std::string& name : args) {
    WNDCLASSA wc = {};
    const bool registered = g_lastPlugin && GetClassInfoA(g_lastPlugin, name.c_str(), &wc);
    out.push_back(name + ": " + (registered ? "registered" : "not registered"));
  }
  return out;
}

CommandOutput Info(const CommandArgs&) {
  auto fn = reinterpret_cast<int(WINAPI*)(LPVOID)>(PluginProc("BKC_OnPlugInInfo"));
  if (!fn) throw CommandError("not loaded");
  char record[320 + 64];
  std::memset(record, 0x7f, sizeof record);  // shows a text that is not NUL-terminated
  const int r = fn(record);
  auto field = [&](int offset) { return std::string(record + offset, strnlen(record + offset, 80)); };
  return {"name: " + field(0), "vendor: " + field(80), "version: " + field(160), "description: " + field(240),
          "result: " + std::to_string(r)};
}

CommandOutput CallNoArgs(const char* name) {
  auto fn = reinterpret_cast<int(WINAPI*)()>(PluginProc(name));
  if (!fn) throw CommandError("not loaded");
  return {"result: " + std::to_string(fn())};
}

CommandOutput Start(const CommandArgs&) {
  Host().exited = false;
  auto out = CallNoArgs("BKC_OnStart");
  g_started = true;
  InitMainMenu();  // a mail client lets its plug-ins add to its menus once they have started
  return out;
}

CommandOutput Exit(const CommandArgs&) {
  auto out = CallNoArgs("BKC_OnExit");
  g_started = false;
  Host().exited = true;
  return out;
}

// The stop at its worst moment: a worker thread of the plug-in waits for the status bar, which
// only the main thread's message loop answers. Waits for such a call without handling messages
// (so it stays unanswered), then calls BKC_OnExit, and tells how many such calls still waited
// when BKC_OnExit returned: a stop that returned with one waiting left its thread running.
CommandOutput ExitWhileStatusWaits(const CommandArgs& args) {
  const DWORD timeoutMs = static_cast<DWORD>(args.empty() ? 30000 : ArgInt(args, 0, "milliseconds"));
  const DWORD start = GetTickCount();
  while (Host().statusCallsWaiting == 0) {
    if (GetTickCount() - start >= timeoutMs) throw CommandError("no status text from another thread");
    Sleep(5);
  }
  auto out = Exit({});
  out.push_back("status calls waiting: " + std::to_string(Host().statusCallsWaiting.load()));
  return out;
}

CommandOutput Unload(const CommandArgs&) {
  HostState& h = Host();
  if (!h.plugin) throw CommandError("not loaded");
  CommandOutput out;
  if (g_started) out = Exit({});
  FreeLibrary(h.plugin);
  h.plugin = nullptr;
  out.push_back("unloaded");
  return out;
}

// A host that closes without stopping the plug-in first, or that drops it while a post it started
// is still under way: the library goes as far as the host is concerned.
CommandOutput Free(const CommandArgs&) {
  HostState& h = Host();
  if (!h.plugin) throw CommandError("not loaded");
  FreeLibrary(h.plugin);
  h.plugin = nullptr;
  g_started = false;
  return {"freed"};
}

// Whether the plug-in's library is still mapped into the process (a thread of its own may keep it).
CommandOutput Module(const CommandArgs&) {
  const std::string& path = Host().dllPath;
  const size_t slash = path.find_last_of("\\/");
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  return {std::string("module: ") + (GetModuleHandleA(name.c_str()) ? "mapped" : "gone")};
}

CommandOutput Setup(const CommandArgs&) {
  auto fn = reinterpret_cast<int(WINAPI*)(HWND)>(PluginProc("BKC_OnPlugInSetup"));
  if (!fn) throw CommandError("not loaded");
  return {"result: " + std::to_string(fn(Host().mainWnd))};
}

CommandOutput Pump(const CommandArgs& args) {
  PumpFor(ArgInt(args, 0, "milliseconds"));
  return {};
}

CommandOutput Statuses(const CommandArgs&) {
  std::lock_guard<std::mutex> g(Host().statusLock);
  CommandOutput out;
  for (const auto& s : Host().statuses) out.push_back("status: " + s);
  return out;
}

CommandOutput SetMailbox(const CommandArgs& args) {
  Host().currentMailbox = args.empty() ? "" : args[0];
  return {};
}

CommandOutput SetFolder(const CommandArgs& args) {
  Host().currentFolder = args.empty() ? "" : args[0];
  return {};
}

// Calls one of the callbacks that take only ignored arguments (given as zeros).
CommandOutput Call(const CommandArgs& args) {
  const std::string& name = Arg(args, 0, "callback name");
  FARPROC p = PluginProc(name.c_str());
  if (!p) throw CommandError("no export " + name);
  int r;
  if (name == "BKC_OnOpenFolder" || name == "BKC_OnFinishRetrieve" || name == "BKC_OnPlugInSetup")
    r = reinterpret_cast<int(WINAPI*)(LPARAM)>(p)(0);
  else if (name == "BKC_OnOutgoing" || name == "BKC_OnRetrieve" || name == "BKC_OnOpenCompose")
    r = reinterpret_cast<int(WINAPI*)(LPARAM, LPARAM)>(p)(0, 0);
  else if (name == "BKC_OnKeyDispatch" || name == "BKC_OnMenuInit")
    r = reinterpret_cast<int(WINAPI*)(LPARAM, LPARAM, LPARAM)>(p)(0, 0, 0);
  else
    r = reinterpret_cast<int(WINAPI*)()>(p)();
  return {"result: " + std::to_string(r)};
}

CommandOutput StatusDelay(const CommandArgs& args) {
  Host().statusDelayMs = ArgInt(args, 0, "milliseconds");
  return {};
}

// The memory the process holds for itself now and at most so far, as a host's task manager shows it.
CommandOutput Memory(const CommandArgs&) {
  PROCESS_MEMORY_COUNTERS counters = {};
  counters.cb = sizeof counters;
  if (!GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters))
    throw CommandError("no memory figures (error " + std::to_string(GetLastError()) + ")");
  return {"private: " + std::to_string(counters.PagefileUsage),
          "peak private: " + std::to_string(counters.PeakPagefileUsage)};
}

CommandOutput Quit(const CommandArgs&) {
  Host().quit = true;
  return {};
}

CommandRegistrar load("load", "[dll path]: loads the plug-in", Load);
CommandRegistrar info("info", ": prints the plug-in's identity texts", Info);
CommandRegistrar start("start", ": calls BKC_OnStart", Start);
CommandRegistrar exitCmd("exit", ": calls BKC_OnExit", Exit);
CommandRegistrar exitWhileStatusWaits("exit-while-status-waits",
                                      "[MS]: calls BKC_OnExit while a status text from another thread "
                                      "waits for the main thread (waits up to MS for one)",
                                      ExitWhileStatusWaits);
CommandRegistrar unload("unload", ": stops (if started) and unloads the plug-in", Unload);
CommandRegistrar freeCmd("free", ": unloads the plug-in without calling BKC_OnExit", Free);
CommandRegistrar windowClasses("window-classes", "NAME...: tells which window classes the plug-in has registered",
                                WindowClasses);
CommandRegistrar callsAfterExit("calls-after-exit", ": how many host functions the plug-in called after BKC_OnExit returned",
                                [](const CommandArgs&) -> CommandOutput {
                                  return {"calls after exit: " + std::to_string(Host().callsAfterExit.load())};
                                });
CommandRegistrar module("module", ": tells whether the plug-in's library is still mapped", Module);
CommandRegistrar setup("setup", ": calls BKC_OnPlugInSetup", Setup);
CommandRegistrar pump("pump", "MS: runs the message loop for MS milliseconds", Pump);
CommandRegistrar statuses("statuses", ": prints every status-line text so far", Statuses);
CommandRegistrar setMailbox("set-mailbox", "ID: sets the current mailbox", SetMailbox);
CommandRegistrar setFolder("set-folder", "ID: sets the current folder", SetFolder);
CommandRegistrar call("call", "NAME: calls a callback whose arguments are ignored, with zeros", Call);
CommandRegistrar statusDelay("status-delay", "MS: the status bar takes MS to show a text from another thread",
                             StatusDelay);
CommandRegistrar memory("memory", ": prints the process's private memory, now and at its peak", Memory);
CommandRegistrar quit("quit", ": ends the stand-in", Quit);

}  // namespace
