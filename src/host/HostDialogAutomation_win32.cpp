// The set-up flows that drive the host's own dialogs. The host has no call for creating a mailbox,
// a profile, folder properties or a sorting rule, so a flow posts the host's menu command that
// opens the dialog and right behind it a hidden command of its own. The host's modal dialog loop
// dispatches that command to the main window while its dialog is up; the command's callback finds
// the dialog in the foreground, walks its child controls by class and order, types the values in
// and confirms. A control that is not where it is expected ends the callback quietly and leaves
// the dialog open for the user.
#include <windows.h>
#include <commctrl.h>

#include <cstring>

#include "common/StatusLine.h"
#include "config/BbsSettings.h"
#include "config/GlobalSettings.h"
#include "host/CreateMailboxDialog_win32.h"
#include "host/Globals.h"
#include "host/HostApi.h"
#include "host/MenuRules.h"

namespace {

// The object whose hidden commands are registered; the callbacks read everything through it.
TBeckyLib* g_automation = nullptr;
// The configured port as text, set when a flow starts.
std::string g_portText;
// Since when the new-mailbox or profile callback waits for the host's dialog.
TDialogWait g_dialogWait;
// The folder whose properties the folder set-up has filled in and confirmed; empty until then.
std::string g_folderPropertiesMadeFor;

HWND MainWindow() { return g_automation ? static_cast<HWND>(g_automation->MainWnd) : nullptr; }

// The host's window in front: the foreground window when it is one of the host's own (this
// thread's), otherwise this thread's active window. Another program's window in front is never
// filled in or confirmed, and does not hide the host's dialog from the flow.
HWND FrontWindow() {
  HWND w = GetForegroundWindow();
  if (w && GetWindowThreadProcessId(w, nullptr) == GetCurrentThreadId()) return w;
  return GetActiveWindow();
}

void PostCommand(int id) {
  PostMessageA(MainWindow(), WM_COMMAND, static_cast<WPARAM>(static_cast<WORD>(id)), 0);
}

// The next child of `parent` of class `cls` after `after` (from the first child when null). The
// siblings are walked one by one: searching by class from a sibling of another class finds
// nothing on some systems.
HWND NextChild(HWND parent, const char* cls, HWND after = nullptr) {
  if (!parent) return nullptr;
  HWND w = after ? GetWindow(after, GW_HWNDNEXT) : GetWindow(parent, GW_CHILD);
  char name[64];
  for (; w; w = GetWindow(w, GW_HWNDNEXT)) {
    if (GetClassNameA(w, name, sizeof name) > 0 && _stricmp(name, cls) == 0) return w;
  }
  return nullptr;
}

// The n-th child of class `cls` (n from 1).
HWND NthChild(HWND parent, const char* cls, int n) {
  HWND w = nullptr;
  for (int i = 0; i < n; ++i) {
    w = NextChild(parent, cls, w);
    if (!w) return nullptr;
  }
  return w;
}

void SetText(HWND w, const std::string& text) {
  SendMessageA(w, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text.c_str()));
}

void Confirm(HWND w) { SendMessageA(w, WM_COMMAND, kConfirmCommand, 0); }

bool SelectTab(HWND page, int index) {
  HWND tab = NextChild(page, WC_TABCONTROLA);
  if (!tab) return false;
  SendMessageA(tab, TCM_SETCURFOCUS, static_cast<WPARAM>(index), 0);
  return true;
}

std::string CurrentMailbox() { return g_automation ? g_automation->GetCurrentMailBox() : std::string(); }

// The current mailbox identifier, unless another BBS account already has it as its user ID.
std::string NewUserId() {
  const std::string wanted = CurrentMailbox();
  const std::string dataFolder = g_automation ? g_automation->GetDataFolder() : std::string();
  if (dataFolder.empty()) return wanted;
  return UniqueUserId(wanted, BbsAccountUserIds(dataFolder, ConfiguredPop3Port()));
}

// Fills the account pages inside a host dialog: the port on the fifth tab, then the first tab's
// name, address, server, SMTP server, user ID and the sixth field, and one check box after them.
bool FillAccountPages(HWND sheet) {
  if (!SelectTab(sheet, 4)) return false;
  HWND port = NthChild(NextChild(sheet, "#32770"), "Edit", 2);
  if (!port) return false;
  SetText(port, g_portText);
  if (!SelectTab(sheet, 0)) return false;
  HWND page = NextChild(sheet, "#32770");
  if (!page || !g_automation) return false;
  const std::string texts[6] = {g_automation->NewYourName, g_automation->NewAddress, "localhost",
                                g_automation->NewSmtpServer, NewUserId(), "0"};
  HWND edit = nullptr;
  for (const std::string& text : texts) {
    edit = NextChild(page, "Edit", edit);
    if (!edit) return false;
    SetText(edit, text);
  }
  HWND button = edit;
  for (int i = 0; i < 4; ++i) {
    button = NextChild(page, "Button", button);
    if (!button) return false;
  }
  SendMessageA(button, BM_SETCHECK, BST_CHECKED, 0);
  return true;
}

// The host's dialog, or null while the main window is still in front (the callback then posts
// itself again), or null with a status text once the wait has lasted too long.
HWND HostDialogOrRetry(int self) {
  HWND w = FrontWindow();
  if (w && w != MainWindow()) return w;
  if (g_dialogWait.MayRetry(GetTickCount())) {
    PostCommand(self);
  } else {
    ShowStatusOnMainWindow(kHostDialogDidNotOpen);
  }
  return nullptr;
}

void WINAPI ConfirmDialog(HostWnd, HostLParam) {
  if (HWND w = FrontWindow()) Confirm(w);
}

void WINAPI FillNewMailbox(HostWnd, HostLParam) {
  if (!g_automation) return;
  HWND w = HostDialogOrRetry(g_automation->CmdFillNewMailbox);
  if (!w) return;
  HWND name = NextChild(w, "Edit");
  if (!name) return;
  SetText(name, g_automation->NewBoxCaption);
  if (!FillAccountPages(NextChild(w, "#32770"))) return;
  Confirm(w);
}

void WINAPI FillProfile(HostWnd, HostLParam) {
  if (!g_automation) return;
  HWND w = HostDialogOrRetry(g_automation->CmdFillProfile);
  if (!w) return;
  HWND add = NextChild(w, "Button");
  if (!add) return;
  SendMessageA(add, BM_CLICK, 0, 0);
  HWND name = NextChild(NextChild(w, "ComboBox"), "Edit");
  if (!name) return;
  SetText(name, "掲示板");
  if (!FillAccountPages(NextChild(w, "#32770"))) return;
  Confirm(w);
}

std::string CurrentFolderName() {
  return FolderNameOf(g_automation ? g_automation->GetCurrentFolder() : std::string());
}

void WINAPI FillFolderProps(HostWnd, HostLParam) {
  HWND w = FrontWindow();
  HWND tab = NextChild(w, WC_TABCONTROLA);
  if (!tab) return;
  SendMessageA(tab, TCM_SETCURFOCUS, 1, 0);
  HWND to = NextChild(NextChild(w, "#32770"), "Edit");
  if (!to) return;
  SetText(to, CurrentFolderName());
  SendMessageA(tab, TCM_SETCURFOCUS, 0, 0);
  HWND page = NextChild(w, "#32770");
  HWND combo = NextChild(page, "ComboBox");
  HWND first = NextChild(page, "Button", combo);
  HWND second = NextChild(page, "Button", first);
  if (!combo || !first || !second) return;
  SendMessageA(second, BM_SETCHECK, BST_CHECKED, 0);
  HWND third = NextChild(page, "Button", second);
  if (!third) return;
  SendMessageA(third, BM_SETCHECK, BST_CHECKED, 0);
  HWND ok = NextChild(w, "Button");
  if (!ok) return;
  SendMessageA(ok, WM_LBUTTONDOWN, 0, 0);
  SendMessageA(ok, WM_LBUTTONUP, 0, 0);
  g_folderPropertiesMadeFor = g_automation ? g_automation->GetCurrentFolder() : std::string();
}

// Both of the host's dialogs for the folder were filled in and confirmed: its binding is finished.
void FinishBinding() {
  const std::string folder = g_automation ? g_automation->GetCurrentFolder() : std::string();
  const std::string dataFolder = g_automation ? g_automation->GetDataFolder() : std::string();
  if (folder.empty() || dataFolder.empty() || folder != g_folderPropertiesMadeFor) return;
  g_folderPropertiesMadeFor.clear();
  try {
    ClearBindingUnfinished(dataFolder + folder);
  } catch (const std::exception& e) {
    ShowStatusOnMainWindow("[" + FolderNameOf(folder) + "] 設定ファイルを保存できません: " + e.what());
  }
}

void WINAPI FillSortRule(HostWnd, HostLParam) {
  HWND w = FrontWindow();
  if (!w) return;
  HWND header = NextChild(w, "ComboBox");
  if (header) SetText(header, "To");
  HWND match = header ? NextChild(w, "ComboBox", header) : nullptr;
  if (match) SetText(match, "<" + CurrentFolderName() + ">");
  HWND tree = NextChild(w, WC_TREEVIEWA);
  HWND pick = tree ? NextChild(w, "Button", tree) : nullptr;
  if (pick) SendMessageA(pick, BM_CLICK, 0, 0);
  Confirm(w);
  if (header && match && pick) FinishBinding();
}

// Registers a hidden command once per object; the first registration names the object the
// callbacks work for.
void RegisterHidden(TBeckyLib& lib, int& id, TCommandCallback callback) {
  if (id != 0) return;
  id = lib.BKA_RegisterCommand("", 0, callback);
  g_automation = &lib;
}

std::string DecimalText(int32_t port) { return std::to_string(port); }

}  // namespace

void TBeckyLib::CreateBbsMailbox(int32_t port) {
  RegisterHidden(*this, CmdFillNewMailbox, FillNewMailbox);
  RegisterHidden(*this, CmdConfirmDialog, ConfirmDialog);
  g_portText = DecimalText(port);
  const TIdentities ids = CollectIdentities();
  TCreateMB dialog(static_cast<HWND>(MainWnd));
  dialog.AddressItems = ids.Addresses;
  dialog.YourNameItems = ids.Names;
  dialog.SMTPsvItems = ids.Servers;
  if (dialog.ShowModal() != IDOK) return;
  NewYourName = dialog.YourName;
  NewAddress = dialog.Address;
  NewSmtpServer = dialog.SMTPsv;
  NewBoxCaption = dialog.BoxCaption;
  g_automation = this;
  g_dialogWait.Start(GetTickCount());
  PostCommand(kHostNewMailboxCommand);
  PostCommand(CmdConfirmDialog);
  PostCommand(CmdFillNewMailbox);
}

void TBeckyLib::AddBbsProfile(int32_t port) {
  RegisterHidden(*this, CmdFillProfile, FillProfile);
  g_portText = DecimalText(port);
  NewYourName.clear();
  NewAddress.clear();
  NewSmtpServer.clear();
  g_automation = this;
  g_dialogWait.Start(GetTickCount());
  PostCommand(kHostNewProfileCommand);
  PostCommand(CmdFillProfile);
}

void TBeckyLib::SetUpBbsFolderProperties() {
  RegisterHidden(*this, CmdFillFolderProps, FillFolderProps);
  g_folderPropertiesMadeFor.clear();
  PostCommand(kHostFolderPropertiesCommand);
  PostCommand(CmdFillFolderProps);
}

void TBeckyLib::SetUpBbsFolderSortRule() {
  RegisterHidden(*this, CmdFillSortRule, FillSortRule);
  PostCommand(kHostNewSortRuleCommand);
  PostCommand(CmdFillSortRule);
}
