// The POP3 service between start and stop, wired to the host, the data folder, the settings and
// the script runner.
#include <winsock2.h>
#include <windows.h>

#include <cstdlib>
#include <memory>
#include <stdexcept>

#include "config/GlobalSettings.h"
#include "common/StatusLine.h"
#include "config/DataFolder.h"
#include "host/BusyCursor_win32.h"
#include "host/Globals.h"
#include "host/HostGate.h"
#include "host/LibraryThreads_win32.h"
#include "host/RunningServices.h"
#include "net/AsyncClientSocket_win32.h"
#include "pop/Pop3Server_win32.h"
#include "posting/CookieJar.h"
#include "posting/Posting.h"
#include "posting/ScriptPost.h"
#include "retrieval/ArticleConversion.h"
#include "retrieval/FetchThread.h"
#include "retrieval/ScriptProcess.h"

namespace {

std::unique_ptr<TPop> g_pop;

// How many folders' scripts a fetch runs at once.
constexpr unsigned kFoldersAtOnce = 4;

// How long stop waits for running fetches to notice the stop request.
constexpr int kStopWaitMs = 10000;

std::string DataFolder() { return HostDataFolder(); }

void Status(const std::string& text) { ShowStatus(text); }

unsigned TestLimitMs(const char* name, unsigned fallback);

}  // namespace

TRetrievalEnv MakeRetrievalEnv() {
  TRetrievalEnv env;
  env.DataFolder = DataFolder();
  if (Qarn) env.Settings = Qarn->Snapshot();
  env.RunScript = RunScript;
  TArticleConversionOptions options;
  if (BeckyLib) {
    const TBeckyLib* lib = BeckyLib;
    options.EncodeHeader = [lib](const std::string& text) {
      // A fetch still converting when the plug-in stopped fails its file, which stays for the next
      // check, rather than call a host that has let the plug-in go.
      const host_gate::TPass pass;
      if (!pass) throw std::runtime_error("プラグインが終了したため、記事ファイルを次の受信まで残しました");
      return lib->MIMEHeader(text, "ISO-2022-JP", 0, true);
    };
  }
  options.EdMax = env.Settings.EdMax;
  env.StreamArticleFile = ArticleFileStreamer(options);  // a file of any size, read in pieces
  env.ShowStatus = Status;
  env.FolderConcurrency = kFoldersAtOnce;
  return env;
}

namespace {

TPopEnvironment PopEnvironment() {
  TPopEnvironment env;
  env.DataFolder = DataFolder;
  env.FindUserMailbox = [](const std::string& user) -> std::optional<std::string> {
    const std::string dataFolder = DataFolder();
    if (dataFolder.empty()) return std::nullopt;
    const int32_t port = ConfiguredPop3Port();
    return FindUserMailbox(dataFolder, user, port);
  };
  env.ListBbsFolders = [](const std::string& mailbox) { return ListBbsFolders(DataFolder(), mailbox); };
  env.StartRetrieval = [](std::shared_ptr<TRetrieval> retrieval, std::vector<std::string> folders) {
    TRetrievalEnv env = MakeRetrievalEnv();
    // A folder whose script an earlier check still runs (its PASS was answered when the wait was
    // up) is left to that check.
    env.PassOverBusyFolders = true;
    TPluginThread::CreateForSession(std::move(retrieval), std::move(folders), std::move(env));
  };
  env.ShowStatus = Status;
  env.RunInBackground = [](std::function<void()> job) { TPluginThread::RunInBackground(std::move(job)); };
  env.IdleLimitMs = TestLimitMs("QARN_TEST_POP3_IDLE_MS", 10 * 60 * 1000);
  env.LoginWaitMs = [] { return Qarn ? Qarn->LoginWaitSeconds() * 1000 : kDefaultLoginWait * 1000u; };
  return env;
}

// A limit from the environment, for tests that cannot wait minutes; `fallback` otherwise.
unsigned TestLimitMs(const char* name, unsigned fallback) {
  char value[32];
  const DWORD n = GetEnvironmentVariableA(name, value, sizeof value);
  if (n == 0 || n >= sizeof value) return fallback;
  char* end = nullptr;
  const unsigned long ms = std::strtoul(value, &end, 10);
  return end && *end == '\0' && ms > 0 && ms <= 24UL * 3600 * 1000 ? static_cast<unsigned>(ms) : fallback;
}

}  // namespace

void StartServices() {
  PostTimeLimitMs = TestLimitMs("QARN_TEST_POST_TIME_LIMIT_MS", 180000);
  // Posts through a folder's script ("$SCRIPT") find and run it as a fetch does.
  ScriptPostEnvironment = [] {
    TScriptPostEnv env;
    if (Qarn) env.Settings = Qarn->Snapshot();
    env.RunScript = RunScript;
    return env;
  };
  InstallWinSockets();  // the sockets of the posting path
  InstallLibraryThreads();  // Qarn's threads keep the library loaded while they run
  host_gate::Open();
  if (g_pop) return;
  InstallBusyCursor();
  const int32_t port = ConfiguredPop3Port();
  if (port < 1 || port > 65535) {
    // Cut to 16 bits it would be another port, or a random one: the accounts would not find it.
    Status("POP3: ポート番号 " + std::to_string(port) +
           " は使えません (1 から 65535 まで)。POP3 サーバーを開きません。プラグインの設定で直してください");
    return;
  }
  g_pop = std::make_unique<TPop>(static_cast<uint16_t>(port), PopEnvironment());
}

void StopServices() {
  // Posts still running are cancelled (each reported and kept as unsent) and released here,
  // on the thread that owns their sockets, before the library may go away.
  AbortRunningPosts(10000);
  // Cookies without a lifetime live as long as the plug-in runs.
  ForgetCookieJars();
  g_pop.reset();
  // Fetches still running stop before their next folder or file; what they converted is spooled.
  // Their threads call the host (status texts, header encoding), and a host may answer those
  // through this thread's messages: keep pumping while waiting, or both would wait for ever.
  TPluginThread::TerminateAll(0);
  const DWORD stopWaitMs = TestLimitMs("QARN_TEST_STOP_WAIT_MS", kStopWaitMs);
  const DWORD start = GetTickCount();
  while (TPluginThread::Running() > 0 && GetTickCount() - start < stopWaitMs)
    PumpThreadMessages(20);
  // A fetch that would not stop keeps running, on the library reference its thread holds, but
  // calls the host no more from here on.
  host_gate::Close(kStopWaitMs, [] { PumpThreadMessages(20); });
  // Nor the cursor hooks, once nothing runs that may still call them.
  if (TPluginThread::TerminateAll(0)) RemoveBusyCursor();
}
