#include "host/BbsMenus_win32.h"

#include <shellapi.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "common/MessagePump_win32.h"
#include "common/StatusLine.h"
#include "config/BbsSettings.h"
#include "config/DataFolder.h"
#include "host/Globals.h"
#include "host/MenuRules.h"
#include "host/RunningServices.h"
#include "platform/Platform.h"
#include "pop/FolderReading.h"
#include "pop/MessageSpool.h"
#include "retrieval/FetchThread.h"

namespace {

// The BBS settings dialog (TBBS's own) on a folder's settings: 1 when confirmed and saved.
int RunBbsSettingsDialog(TBBS& bbs) { return bbs.Execute(); }

void OpenUrlInShell(HWND owner, const std::string& url) {
  ShellExecuteA(owner, "Open", url.c_str(), nullptr, nullptr, SW_SHOW);
}

// The pop-up's command identifiers, as the host returned them at the last menu set-up.
int g_commandIds[bcCount] = {};

// Whether Read this BBS is waiting for its fetch (user-interface thread only): chosen again
// meanwhile, it says so instead of starting a fetch inside the wait of the first.
bool g_reading = false;

HWND MainWindow() { return BeckyLib ? static_cast<HWND>(BeckyLib->MainWnd) : nullptr; }

void Status(const std::string& text) { ShowStatusOnMainWindow(text); }

std::string DataFolder() { return HostDataFolder(); }
std::string CurrentFolder() { return BeckyLib ? BeckyLib->GetCurrentFolder() : std::string(); }

TMenuContext Context() {
  TMenuContext c;
  if (!BeckyLib) return c;
  c.DataFolder = BeckyLib->GetDataFolder();
  c.Mailbox = BeckyLib->GetCurrentMailBox();
  c.Folder = BeckyLib->GetCurrentFolder();
  c.Port = ConfiguredPop3Port();
  return c;
}

// Nothing may unwind into the host: a command that fails says so in the status line.
template <typename F>
void Guarded(F&& body) {
  try {
    body();
  } catch (const std::exception& e) {
    Status(std::string("Qarnエラー: ") + e.what());
  } catch (...) {
    Status("Qarnエラー");
  }
}

template <TBbsCommand Command>
unsigned WINAPI MenuState(HostWnd, HostLParam) {
  try {
    return BbsMenuState(Command, Context());
  } catch (...) {
    return 1;
  }
}

void WINAPI CreateMailboxCommand(HostWnd, HostLParam) {
  Guarded([] {
    if (BeckyLib) BeckyLib->CreateBbsMailbox(ConfiguredPop3Port());
  });
}

void WINAPI UseBbsCommand(HostWnd, HostLParam) {
  Guarded([] {
    if (BeckyLib) BeckyLib->AddBbsProfile(ConfiguredPop3Port());
  });
}

void WINAPI PropertiesCommand(HostWnd, HostLParam) {
  Guarded([] {
    if (!BeckyLib) return;
    const std::string dataFolder = DataFolder();
    const std::string folder = CurrentFolder();
    if (dataFolder.empty() || folder.empty()) return;
    RunBbsProperties(dataFolder + folder, RunBbsSettingsDialog, [] {
      BeckyLib->SetUpBbsFolderProperties();
      BeckyLib->SetUpBbsFolderSortRule();
    });
  });
}

void WINAPI OpenUrlCommand(HostWnd wnd, HostLParam) {
  Guarded([wnd] {
    OpenBbsUrl(
        BbsSettingsFileOf(DataFolder(), CurrentFolder()), [wnd](const std::string& url) { OpenUrlInShell(static_cast<HWND>(wnd), url); },
        Status);
  });
}

void ReadThisBbs() {
  if (g_reading) {
    Status("この掲示板は読み込み中です");
    return;
  }
  struct Reading {
    Reading() { g_reading = true; }
    ~Reading() { g_reading = false; }
  } reading;

  // The messages go to the folder that was read, even when the user picks another meanwhile.
  const std::string folder = CurrentFolder();
  const std::string dataFolder = DataFolder();
  if (folder.empty() || dataFolder.empty()) return;
  std::atomic<bool> running{true};
  const std::string spool = dataFolder + MailboxOf(folder) + kSpoolFileName;
  const std::string holding = dataFolder + folder + kFolderReadingFileName;
  // A taken article file that an earlier fetch left behind may have its messages in the
  // mailbox's spool already, where the next POP3 fetch offers them: those are not stored twice.
  // Read on the fetch's thread, once, when first asked.
  // Looked up by id, sorted: one digest and a binary search per message, whatever the spool holds.
  auto spooled = std::make_shared<std::optional<std::vector<TMessageId>>>();
  const auto alreadyKept = [spool, spooled](std::string_view message) {
    if (!*spooled) {
      *spooled = std::vector<TMessageId>();
      try {
        for (const TSpoolEntry& e : RecoverSpoolEntries(spool).Entries) (*spooled)->push_back(e.Id);
      } catch (const std::exception&) {
      }
      std::sort((*spooled)->begin(), (*spooled)->end());
    }
    return std::binary_search((*spooled)->begin(), (*spooled)->end(), MessageIdOf(message));
  };
  // The messages wait in the folder's holding spool, not in memory, until they are stored.
  TPluginThread::CreateForSession(std::make_shared<TFolderReadingSink>(holding, alreadyKept, &running), {folder},
                                  MakeRetrievalEnv());
  // The fetch's end is a flag, not something to wait on: it is looked at every millisecond, with
  // the host's messages handled in between.
  while (running.load()) PumpMessages(1);
  StoreHeldMessages(
      holding, spool, [&](const std::string& m) { return BeckyLib->BKA_AppendMessage(folder.c_str(), m.c_str()) != 0; },
      Status);
}

void WINAPI ReadCommand(HostWnd, HostLParam) {
  Guarded([] {
    if (BeckyLib) ReadThisBbs();
  });
}

void WINAPI UnbindCommand(HostWnd wnd, HostLParam) {
  Guarded([wnd] {
    const std::string file = BbsSettingsFileOf(DataFolder(), CurrentFolder());
    if (MessageBoxA(MainWindow() ? MainWindow() : static_cast<HWND>(wnd), kUnbindQuestion, "Qarn", MB_OKCANCEL) != IDOK) return;
    if (!platform::RemoveFile(file)) Status("掲示板設定を削除できません: " + file);
  });
}

TCommandCallback CommandCallback(TBbsCommand command) {
  switch (command) {
    case bcProperties: return PropertiesCommand;
    case bcOpenUrl: return OpenUrlCommand;
    case bcUseBbs: return UseBbsCommand;
    case bcRead: return ReadCommand;
    case bcUnbind: return UnbindCommand;
    default: return nullptr;
  }
}

void AddCreateMailboxItem(HMENU bar) {
  HMENU sub = GetSubMenu(GetSubMenu(bar, 0), 1);
  if (!sub) return;
  const int id = BeckyLib->BKA_RegisterCommand(kCreateMailboxHint, 0, CreateMailboxCommand);
  InsertMenuA(sub, 1, MF_BYPOSITION | MF_STRING, static_cast<UINT_PTR>(id), kCreateMailboxCaption);
}

void AddBbsPopup(HMENU context) {
  for (const TBbsMenuItem& item : kBbsItemsByRegistration)
    g_commandIds[item.Command] = BeckyLib->BKA_RegisterCommand(item.Hint, 2, CommandCallback(item.Command));
  BeckyLib->BKA_RegisterUICallback(g_commandIds[bcProperties], MenuState<bcProperties>);
  BeckyLib->BKA_RegisterUICallback(g_commandIds[bcOpenUrl], MenuState<bcOpenUrl>);
  BeckyLib->BKA_RegisterUICallback(g_commandIds[bcRead], MenuState<bcRead>);
  BeckyLib->BKA_RegisterUICallback(g_commandIds[bcUnbind], MenuState<bcUnbind>);
  BeckyLib->BKA_RegisterUICallback(g_commandIds[bcUseBbs], MenuState<bcUseBbs>);

  HMENU popup = CreatePopupMenu();
  if (!popup) return;
  for (TBbsCommand c : kBbsPopupOrder)
    AppendMenuA(popup, MF_STRING, static_cast<UINT_PTR>(g_commandIds[c]), BbsMenuItem(c).Caption);
  if (!InsertMenuA(context, kHostFolderPropertiesCommand, MF_BYCOMMAND | MF_POPUP, reinterpret_cast<UINT_PTR>(popup),
                   kBbsPopupCaption)) {
    DestroyMenu(popup);  // the host's menu has no properties item: nothing to stand before
    return;
  }
  InsertMenuA(context, kHostFolderPropertiesCommand, MF_BYCOMMAND | MF_SEPARATOR, 0, nullptr);
}

}  // namespace

void OnMenuInit(HWND, HMENU menu, int kind) {
  if (!BeckyLib || !menu) return;
  if (kind == 0) AddCreateMailboxItem(menu);
  if (kind == 2) AddBbsPopup(menu);
}
