// The stand-in's own dialogs for its menu commands, as a mail client has them: a new mailbox (first
// its kind, then its name and account), a new profile of the current mailbox, the properties of
// the current folder, a new sorting rule and a new folder. Confirmed, each writes what a mail
// client keeps on disk: the mailbox directory with "Mailbox.ini", a "PRFnnnnn.ini", the folder's
// "Folder.ini", a line of the mailbox's "SortRules.txt", the folder's directory.
//
// The account settings are an embedded property sheet (a "#32770" child) with a tab control and
// one page per tab; the page of the current tab is always the first "#32770" child of the sheet,
// the others are hidden and keep what was typed into them.
#include <windows.h>
#include <commctrl.h>

#include <cstdio>
#include <fstream>
#include <vector>

#include "HostDialogs.h"
#include "HostState.h"
#include "Ui.h"

namespace {

// ---- account sheet -------------------------------------------------------------------------

struct AccountValues {
  // Each field carries one control of the account sheet and one key of the "Account" section, so
  // the sheet and the INI file convert through this single struct in both directions.
  std::string yourName, address, server, smtp, userId, password;
  bool pop3 = true, ssl = false, savePassword = false, leaveOnServer = false, popBeforeSmtp = false;
  // Numbers are kept as text because they come from and go to edit controls unchanged; these
  // defaults match the fallbacks ReadAccountFile passes to Ini, so a fresh sheet and a file with
  // missing keys show the same values.
  std::string timeout = "60", smtpPort = "25", pop3Port = "110", imapPort = "143";
};

// Each page is its own dialog and GetDlgItem searches only one page, so IDs only need to be unique
// within a page; the blocks of ten just keep the pages apart. The basic page runs from 200
// (idName) to 209 (idSavePassword), and the port page from 250 to 252.
enum {
  // page 0: basic settings
  idName = 200, idAddress, idServer, idSmtp, idUserId, idPassword, idPop3, idImap, idSsl, idSavePassword,
  // page 1: details; page 2: sending; page 3: receiving; page 4: ports
  idTimeout = 220, idPopBeforeSmtp = 230, idLeaveOnServer = 240, idSmtpPort = 250, idPop3Port, idImapPort,
  idTab = 290,
};

// The tab labels in page order; a tab's index is the index into Sheet::pages, so these entries and
// kAccountPages must stay in step.
const char* const kAccountTabs[] = {"基本設定", "詳細", "送信", "受信", "ポート"};
constexpr int kAccountPages = 5;

// Owned by the sheet window through DWLP_USER: created in CreateAccountSheet and deleted by
// SheetProc on WM_DESTROY.
struct Sheet {
  // The tab control whose TCN_SELCHANGE notifications switch the pages.
  HWND tab = nullptr;
  HWND pages[kAccountPages] = {};
  // Index of the shown page; ShowPage sets it.
  int current = 0;
};

// Returning TRUE for WM_INITDIALOG lets the dialog manager set the default focus; every other
// message goes to default handling, so the pages only hold controls.
INT_PTR CALLBACK PageProc(HWND, UINT msg, WPARAM, LPARAM) { return msg == WM_INITDIALOG ? TRUE : FALSE; }

// TCM_GETCURSEL returns -1 when no tab is selected, and the range check turns that, or any other
// out-of-range index, into no change.
void ShowPage(Sheet& s, int index) {
  if (index < 0 || index >= kAccountPages) return;
  for (int i = 0; i < kAccountPages; ++i)
    if (i != index) ShowWindow(s.pages[i], SW_HIDE);
  // The shown page goes first among the sheet's children.
  SetWindowPos(s.pages[index], HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_SHOWWINDOW);
  s.current = index;
}

// The sheet's procedure. It keeps the Sheet pointer passed at creation and switches pages on tab
// changes.
INT_PTR CALLBACK SheetProc(HWND dlg, UINT msg, WPARAM, LPARAM lp) {
  if (msg == WM_INITDIALOG) {
    // The Sheet arrives as the creation parameter and is stored for WM_NOTIFY and for SheetOf.
    SetWindowLongPtrA(dlg, DWLP_USER, lp);
    return TRUE;
  }
  if (msg == WM_NOTIFY) {
    auto* s = reinterpret_cast<Sheet*>(GetWindowLongPtrA(dlg, DWLP_USER));
    const NMHDR* n = reinterpret_cast<const NMHDR*>(lp);
    // The null check covers notifications that come before the pointer is stored or after
    // WM_DESTROY has cleared it. Notifications from any other control are ignored.
    if (s && n->hwndFrom == s->tab && n->code == TCN_SELCHANGE)
      ShowPage(*s, static_cast<int>(SendMessageA(s->tab, TCM_GETCURSEL, 0, 0)));
    return TRUE;
  }
  if (msg == WM_DESTROY) {
    // The Sheet is freed together with its window, and the slot is zeroed so that SheetOf returns
    // null afterwards instead of a freed pointer.
    delete reinterpret_cast<Sheet*>(GetWindowLongPtrA(dlg, DWLP_USER));
    SetWindowLongPtrA(dlg, DWLP_USER, 0);
  }
  return FALSE;
}

// Adds a button of `kind`, 20 units high, and sets its check state. By default it is a checkbox;
// callers also pass radio button styles.
HWND AddCheck(HWND page, const char* text, bool on, int x, int y, int w, int id, DWORD kind = BS_AUTOCHECKBOX) {
  HWND b = AddControl(page, "BUTTON", text, kind | WS_TABSTOP, x, y, w, 20, id);
  SendMessageA(b, BM_SETCHECK, on ? BST_CHECKED : BST_UNCHECKED, 0);
  return b;
}

// The sheet at (x, y), 360 x 250, filled with `v`.
HWND CreateAccountSheet(HWND parent, int x, int y, const AccountValues& v) {
  // Allocated before the dialog exists so that SheetProc can store it during WM_INITDIALOG; the
  // window owns it from then on.
  auto* s = new Sheet;
  HWND sheet = ChildDialog(parent, x, y, 360, 250, SheetProc, reinterpret_cast<LPARAM>(s));
  // The tab control fills the whole sheet and the pages are placed inside it. WS_CLIPSIBLINGS
  // keeps the tab from painting over the pages that overlap it.
  s->tab = AddControl(sheet, WC_TABCONTROLA, "", WS_TABSTOP | WS_CLIPSIBLINGS, 0, 0, 360, 250, idTab);
  for (int i = 0; i < kAccountPages; ++i) {
    TCITEMA item = {};
    item.mask = TCIF_TEXT;
    item.pszText = const_cast<char*>(kAccountTabs[i]);
    SendMessageA(s->tab, TCM_INSERTITEMA, i, reinterpret_cast<LPARAM>(&item));
  }
  // All five pages get the same rectangle inside the tab area; only the one that ShowPage raises
  // is visible.
  for (int i = 0; i < kAccountPages; ++i) s->pages[i] = ChildDialog(sheet, 6, 28, 348, 216, PageProc, 0);
  HWND p = s->pages[0];
  AddLabelledEdit(p, "名前:", v.yourName, 4, 4, 120, 220, idName);
  AddLabelledEdit(p, "メールアドレス:", v.address, 4, 30, 120, 220, idAddress);
  AddLabelledEdit(p, "POP3サーバー(受信):", v.server, 4, 56, 120, 220, idServer);
  AddLabelledEdit(p, "SMTPサーバー(送信):", v.smtp, 4, 82, 120, 220, idSmtp);
  AddLabelledEdit(p, "ユーザーID:", v.userId, 4, 108, 120, 220, idUserId);
  AddLabelledEdit(p, "パスワード:", v.password, 4, 134, 120, 220, idPassword);
  // WS_GROUP starts a radio group, so POP3 and IMAP4 exclude each other; exactly one is checked,
  // depending on v.pop3.
  AddCheck(p, "POP3", v.pop3, 4, 162, 80, idPop3, BS_AUTORADIOBUTTON | WS_GROUP);
  AddCheck(p, "IMAP4", !v.pop3, 90, 162, 80, idImap, BS_AUTORADIOBUTTON);
  AddCheck(p, "SSL/TLSを使う", v.ssl, 4, 186, 150, idSsl);
  AddCheck(p, "パスワードを保存する", v.savePassword, 160, 186, 180, idSavePassword);
  AddLabelledEdit(s->pages[1], "タイムアウト(秒):", v.timeout, 4, 4, 120, 80, idTimeout);
  AddCheck(s->pages[2], "送信前にPOP3で認証する", v.popBeforeSmtp, 4, 4, 300, idPopBeforeSmtp);
  AddCheck(s->pages[3], "受信したメールをサーバーに残す", v.leaveOnServer, 4, 4, 300, idLeaveOnServer);
  AddLabelledEdit(s->pages[4], "SMTPポート:", v.smtpPort, 4, 4, 120, 80, idSmtpPort);
  AddLabelledEdit(s->pages[4], "POP3ポート:", v.pop3Port, 4, 30, 120, 80, idPop3Port);
  AddLabelledEdit(s->pages[4], "IMAP4ポート:", v.imapPort, 4, 56, 120, 80, idImapPort);
  // This must run after all pages exist. It hides pages 1 to 4 and raises page 0, which makes page
  // 0 the first "#32770" child, matching tab 0, which a new tab control selects.
  ShowPage(*s, 0);
  return sheet;
}

Sheet* SheetOf(HWND sheet) { return reinterpret_cast<Sheet*>(GetWindowLongPtrA(sheet, DWLP_USER)); }

// Returns default AccountValues when the sheet has no Sheet pointer. Otherwise it reads every
// page, including the hidden ones, since hidden pages keep their contents.
AccountValues ReadAccountSheet(HWND sheet) {
  AccountValues v;
  Sheet* s = SheetOf(sheet);
  if (!s) return v;
  // Looks a control up by page and ID, because each page is a separate dialog.
  auto text = [&](int page, int id) { return TextOf(GetDlgItem(s->pages[page], id)); };
  v.yourName = text(0, idName);
  v.address = text(0, idAddress);
  v.server = text(0, idServer);
  v.smtp = text(0, idSmtp);
  v.userId = text(0, idUserId);
  v.password = text(0, idPassword);
  // Only the POP3 radio button is read; when it is unchecked, IMAP4 is implied.
  v.pop3 = IsChecked(s->pages[0], idPop3);
  v.ssl = IsChecked(s->pages[0], idSsl);
  v.savePassword = IsChecked(s->pages[0], idSavePassword);
  v.timeout = text(1, idTimeout);
  v.popBeforeSmtp = IsChecked(s->pages[2], idPopBeforeSmtp);
  v.leaveOnServer = IsChecked(s->pages[3], idLeaveOnServer);
  v.smtpPort = text(4, idSmtpPort);
  v.pop3Port = text(4, idPop3Port);
  v.imapPort = text(4, idImapPort);
  return v;
}

// Empties the six text fields of the basic page, selects POP3, clears "save password" and sets the
// POP3 port back to 110. Everything else keeps its current value.
void ClearAccountSheet(HWND sheet) {
  Sheet* s = SheetOf(sheet);
  if (!s) return;
  for (int id : {idName, idAddress, idServer, idSmtp, idUserId, idPassword})
    SetDlgItemTextA(s->pages[0], id, "");
  SetChecked(s->pages[0], idPop3, true);
  SetChecked(s->pages[0], idImap, false);
  SetChecked(s->pages[0], idSavePassword, false);
  SetDlgItemTextA(s->pages[4], idPop3Port, "110");
}

// `def` is returned when the file or the key is missing. Values longer than 1023 characters are
// truncated to fit the buffer.
std::string Ini(const std::string& path, const char* section, const char* key, const char* def = "") {
  char buf[1024] = {};
  GetPrivateProfileStringA(section, key, def, buf, sizeof buf, path.c_str());
  return buf;
}

AccountValues ReadAccountFile(const std::string& path) {
  AccountValues v;
  v.yourName = Ini(path, "Account", "YourName");
  v.address = Ini(path, "Account", "MailAddress");
  v.server = Ini(path, "Account", "MailServer");
  v.smtp = Ini(path, "Account", "SMTPServer");
  v.userId = Ini(path, "Account", "UserID");
  v.password = Ini(path, "Account", "Password");
  // Any Protocol value other than exactly "POP3" counts as IMAP4; a missing key counts as POP3.
  v.pop3 = Ini(path, "Account", "Protocol", "POP3") == "POP3";
  v.ssl = Ini(path, "Account", "SSL", "0") == "1";
  v.savePassword = Ini(path, "Account", "SavePassword", "0") == "1";
  v.timeout = Ini(path, "Account", "Timeout", "60");
  v.popBeforeSmtp = Ini(path, "Account", "PopBeforeSMTP", "0") == "1";
  v.leaveOnServer = Ini(path, "Account", "LeaveOnServer", "0") == "1";
  v.smtpPort = Ini(path, "Account", "SMTPPort", "25");
  v.pop3Port = Ini(path, "Account", "POP3Port", "110");
  v.imapPort = Ini(path, "Account", "IMAP4Port", "143");
  return v;
}

// Writes all fifteen keys into the "Account" section, so a second write to the same file replaces
// the earlier values key by key.
void WriteAccountFile(const std::string& path, const AccountValues& v) {
  auto put = [&](const char* key, const std::string& value) {
    WritePrivateProfileStringA("Account", key, value.c_str(), path.c_str());
  };
  put("YourName", v.yourName);
  put("MailAddress", v.address);
  put("MailServer", v.server);
  put("SMTPServer", v.smtp);
  put("UserID", v.userId);
  put("Password", v.password);
  put("Protocol", v.pop3 ? "POP3" : "IMAP4");
  put("SSL", v.ssl ? "1" : "0");
  put("SavePassword", v.savePassword ? "1" : "0");
  put("Timeout", v.timeout);
  put("PopBeforeSMTP", v.popBeforeSmtp ? "1" : "0");
  put("LeaveOnServer", v.leaveOnServer ? "1" : "0");
  put("SMTPPort", v.smtpPort);
  put("POP3Port", v.pop3Port);
  put("IMAP4Port", v.imapPort);
  // Calling with all-null arguments flushes the cached profile file, so that callers which read it
  // right away see the new contents.
  WritePrivateProfileStringA(nullptr, nullptr, nullptr, path.c_str());  // to disk now
}

// True for both files and directories; this is used to find the first unused name.
bool Exists(const std::string& path) { return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

// Shows a warning owned by `dlg`. The handlers that call it return without EndDialog, so their
// dialog stays open for correction.
void Refused(HWND dlg, const char* why) { MessageBoxA(dlg, why, "Host stand-in", MB_OK | MB_ICONWARNING); }

// ---- new mailbox: its kind, then its name and account ------------------------------------

INT_PTR CALLBACK MailboxKindProc(HWND dlg, UINT msg, WPARAM wp, LPARAM) {
  // The two radio buttons, 301 and 302, form one group with the first one checked.
  if (msg == WM_INITDIALOG) {
    SizeDialog(dlg, "新規メールボックス", 300, 120);
    AddControl(dlg, "STATIC", "作成するメールボックスの種類を選んでください。", SS_LEFT, 12, 10, 280, 18);
    AddCheck(dlg, "POP3/IMAP4 メールボックス", true, 24, 36, 250, 301, BS_AUTORADIOBUTTON | WS_GROUP);
    AddCheck(dlg, "ローカルメールボックス(受信しない)", false, 24, 58, 250, 302, BS_AUTORADIOBUTTON);
    AddControl(dlg, "BUTTON", "OK", BS_DEFPUSHBUTTON | WS_TABSTOP, 130, 88, 75, 25, IDOK);
    AddControl(dlg, "BUTTON", "キャンセル", BS_PUSHBUTTON | WS_TABSTOP, 215, 88, 75, 25, IDCANCEL);
    return TRUE;
  }
  // The dialog ends with whichever button was pressed; NewMailboxCommand continues only on IDOK.
  if (msg == WM_COMMAND && (LOWORD(wp) == IDOK || LOWORD(wp) == IDCANCEL)) {
    EndDialog(dlg, LOWORD(wp));
    return TRUE;
  }
  return FALSE;
}

// Filled by MailboxSettingsProc on OK; `sheet` is the embedded account sheet, valid only while the
// dialog exists.
struct NewMailbox {
  HWND sheet = nullptr;
  std::string name;
  AccountValues account;
};

INT_PTR CALLBACK MailboxSettingsProc(HWND dlg, UINT msg, WPARAM wp, LPARAM lp) {
  // Messages that arrive before WM_INITDIALOG find a null pointer here, which is why the OK branch
  // tests `m`.
  auto* m = reinterpret_cast<NewMailbox*>(GetWindowLongPtrA(dlg, DWLP_USER));
  if (msg == WM_INITDIALOG) {
    SetWindowLongPtrA(dlg, DWLP_USER, lp);
    m = reinterpret_cast<NewMailbox*>(lp);
    SizeDialog(dlg, "メールボックスの設定", 380, 330);
    AddLabelledEdit(dlg, "メールボックス名:", "", 10, 10, 110, 240, 310);
    m->sheet = CreateAccountSheet(dlg, 10, 42, AccountValues());
    AddControl(dlg, "BUTTON", "OK", BS_DEFPUSHBUTTON | WS_TABSTOP, 210, 298, 75, 25, IDOK);
    AddControl(dlg, "BUTTON", "キャンセル", BS_PUSHBUTTON | WS_TABSTOP, 295, 298, 75, 25, IDCANCEL);
    return TRUE;
  }
  if (msg == WM_COMMAND && LOWORD(wp) == IDOK && m) {
    m->name = TextOf(GetDlgItem(dlg, 310));
    // The name becomes a directory name, so an empty name, or one with a character Windows forbids
    // in file names, is refused and the dialog stays open.
    if (m->name.empty() || m->name.find_first_of("\\/:*?\"<>|") != std::string::npos) {
      Refused(dlg, "メールボックス名を正しく入力してください。");
      return TRUE;
    }
    // The sheet is read here, before EndDialog destroys it along with its Sheet.
    m->account = ReadAccountSheet(m->sheet);
    EndDialog(dlg, IDOK);
    return TRUE;
  }
  if (msg == WM_COMMAND && LOWORD(wp) == IDCANCEL) {
    EndDialog(dlg, IDCANCEL);
    return TRUE;
  }
  return FALSE;
}

void NewMailboxCommand() {
  HostState& h = Host();
  // The kind dialog must be confirmed before the settings dialog opens; cancelling either one
  // creates nothing.
  if (ModalDialog(h.mainWnd, MailboxKindProc, 0) != IDOK) return;
  NewMailbox m;
  if (ModalDialog(h.mainWnd, MailboxSettingsProc, reinterpret_cast<LPARAM>(&m)) != IDOK) return;
  // The directory takes the name; a name in use gets a number.
  std::string dir = m.name + ".mb";
  // Tries numbers from 2 upward until the path is free. For example, if "Home.mb" and "Home2.mb"
  // exist, the name "Home" gives "Home3.mb".
  for (int n = 2; Exists(h.dataFolder + dir); ++n) dir = m.name + std::to_string(n) + ".mb";
  CreateDirectoryA((h.dataFolder + dir).c_str(), nullptr);
  const std::string ini = h.dataFolder + dir + "\\Mailbox.ini";
  // The Settings section is written first; WriteAccountFile then adds the Account section and
  // flushes the file.
  WritePrivateProfileStringA("Settings", "Name", m.name.c_str(), ini.c_str());
  WriteAccountFile(ini, m.account);
  Emit("host: created mailbox " + dir + "\\");
  RefreshFolderTree();
}

// ---- profile of the current mailbox --------------------------------------------------------

struct Profile {
  HWND sheet = nullptr;
  bool adding = false;
  std::string name;
  AccountValues account;
  std::string mailboxDir;
};

// idProfileDelete is created disabled and has no case in ProfileProc.
enum { idProfileCombo = 320, idProfileNew = 321, idProfileDelete = 322 };

INT_PTR CALLBACK ProfileProc(HWND dlg, UINT msg, WPARAM wp, LPARAM lp) {
  auto* p = reinterpret_cast<Profile*>(GetWindowLongPtrA(dlg, DWLP_USER));
  if (msg == WM_INITDIALOG) {
    SetWindowLongPtrA(dlg, DWLP_USER, lp);
    p = reinterpret_cast<Profile*>(lp);
    SizeDialog(dlg, "プロファイルの設定", 380, 330);
    AddControl(dlg, "STATIC", "プロファイル:", SS_LEFT, 10, 13, 80, 16);
    HWND combo = AddControl(dlg, "COMBOBOX", "", CBS_DROPDOWN | WS_VSCROLL | WS_TABSTOP, 90, 10, 150, 120,
                            idProfileCombo);
    SendMessageA(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>("(既定)"));
    SendMessageA(combo, CB_SETCURSEL, 0, 0);
    AddControl(dlg, "BUTTON", "新規作成(&N)", BS_PUSHBUTTON | WS_TABSTOP, 250, 9, 60, 24, idProfileNew);
    AddControl(dlg, "BUTTON", "削除", BS_PUSHBUTTON | WS_TABSTOP | WS_DISABLED, 315, 9, 55, 24, idProfileDelete);
    // The sheet starts with the account stored in the mailbox's Mailbox.ini, with the
    // ReadAccountFile defaults for missing keys.
    p->sheet = CreateAccountSheet(dlg, 10, 42, ReadAccountFile(p->mailboxDir + "Mailbox.ini"));
    AddControl(dlg, "BUTTON", "OK", BS_DEFPUSHBUTTON | WS_TABSTOP, 210, 298, 75, 25, IDOK);
    AddControl(dlg, "BUTTON", "キャンセル", BS_PUSHBUTTON | WS_TABSTOP, 295, 298, 75, 25, IDCANCEL);
    return TRUE;
  }
  if (msg != WM_COMMAND || !p) return FALSE;
  switch (LOWORD(wp)) {
    case idProfileNew:
      // From here on the dialog is in "adding" mode: the combo's edit text is the proposed name,
      // which the user may retype, and the basic page is cleared for the new account.
      if (HIWORD(wp) == BN_CLICKED) {
        p->adding = true;
        SetDlgItemTextA(dlg, idProfileCombo, "新しいプロファイル");
        ClearAccountSheet(p->sheet);
      }
      return TRUE;
    case IDOK:
      p->name = TextOf(GetDlgItem(dlg, idProfileCombo));
      // A name is required only when adding. Editing the default account accepts any combo text.
      if (p->adding && p->name.empty()) {
        Refused(dlg, "プロファイル名を入力してください。");
        return TRUE;
      }
      // Read before EndDialog, while the sheet still exists.
      p->account = ReadAccountSheet(p->sheet);
      EndDialog(dlg, IDOK);
      return TRUE;
    case IDCANCEL:
      EndDialog(dlg, IDCANCEL);
      return TRUE;
    default:
      return FALSE;
  }
}

void ProfileCommand() {
  HostState& h = Host();
  if (h.currentMailbox.empty()) return;
  Profile p;
  p.mailboxDir = h.dataFolder + h.currentMailbox;
  if (ModalDialog(h.mainWnd, ProfileProc, reinterpret_cast<LPARAM>(&p)) != IDOK) return;
  // Without "new", the edited account replaces the Account section of the mailbox's own
  // Mailbox.ini.
  if (!p.adding) {
    WriteAccountFile(p.mailboxDir + "Mailbox.ini", p.account);
    Emit("host: changed the account of " + h.currentMailbox);
    return;
  }
  std::string file;
  // Takes the lowest free number, formatted with five digits. For example, if PRF00001.ini and
  // PRF00002.ini exist, PRF00003.ini is used.
  for (int n = 1;; ++n) {
    char name[32];
    snprintf(name, sizeof name, "PRF%05d.ini", n);
    if (!Exists(p.mailboxDir + name)) {
      file = name;
      break;
    }
  }
  // The Profile section goes first; WriteAccountFile adds the account and then flushes the whole
  // file.
  WritePrivateProfileStringA("Profile", "Name", p.name.c_str(), (p.mailboxDir + file).c_str());
  WriteAccountFile(p.mailboxDir + file, p.account);
  Emit("host: added profile " + h.currentMailbox + file);
}

// ---- properties of the current folder ------------------------------------------------------

enum {
  // These IDs are looked up per page, as with the account sheet: idFolderProfile and the
  // checkboxes are on page 0, and the two addresses are on page 1.
  idFolderTab = 330, idFolderProfile, idFolderBold, idFolderUseTo, idFolderReplyAsFolder, idFolderTo, idFolderCc,
};

// `file` is the folder's Folder.ini; it must be set before the dialog is created because
// WM_INITDIALOG reads it.
struct FolderProps {
  HWND tab = nullptr;
  HWND pages[2] = {};
  std::string file;
};

INT_PTR CALLBACK FolderPropsProc(HWND dlg, UINT msg, WPARAM wp, LPARAM lp) {
  // This is null until WM_INITDIALOG stores the pointer, which is why the later check returns
  // FALSE when it is missing.
  auto* f = reinterpret_cast<FolderProps*>(GetWindowLongPtrA(dlg, DWLP_USER));
  if (msg == WM_INITDIALOG) {
    SetWindowLongPtrA(dlg, DWLP_USER, lp);
    f = reinterpret_cast<FolderProps*>(lp);
    SizeDialog(dlg, "フォルダのプロパティ", 360, 250);
    f->tab = AddControl(dlg, WC_TABCONTROLA, "", WS_TABSTOP | WS_CLIPSIBLINGS, 10, 10, 340, 196, idFolderTab);
    const char* tabs[] = {"全般", "新規作成時"};
    for (int i = 0; i < 2; ++i) {
      TCITEMA item = {};
      item.mask = TCIF_TEXT;
      item.pszText = const_cast<char*>(tabs[i]);
      SendMessageA(f->tab, TCM_INSERTITEMA, i, reinterpret_cast<LPARAM>(&item));
    }
    // Both pages share one rectangle inside the tab control, as on the account sheet.
    for (auto& page : f->pages) page = ChildDialog(dlg, 16, 38, 328, 162, PageProc, 0);
    HWND g = f->pages[0];
    AddControl(g, "STATIC", "このフォルダで使うプロファイル:", SS_LEFT, 4, 6, 200, 16);
    HWND combo = AddControl(g, "COMBOBOX", "", CBS_DROPDOWNLIST | WS_VSCROLL | WS_TABSTOP, 4, 24, 200, 120,
                            idFolderProfile);
    SendMessageA(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>("(既定)"));
    SendMessageA(combo, CB_SETCURSEL, 0, 0);
    // Each checkbox is checked only when its key reads "1"; a missing file or key gives "0".
    AddCheck(g, "未読メールを太字で表示する", Ini(f->file, "Folder", "Bold", "0") == "1", 4, 56, 300, idFolderBold);
    AddCheck(g, "新規作成時に下の宛先を使う", Ini(f->file, "Folder", "UseDefaultTo", "0") == "1", 4, 80, 300,
             idFolderUseTo);
    AddCheck(g, "返信時にもこのフォルダの設定を使う", Ini(f->file, "Folder", "ReplyWithFolderSettings", "0") == "1", 4,
             104, 300, idFolderReplyAsFolder);
    AddLabelledEdit(f->pages[1], "宛先(To):", Ini(f->file, "Folder", "DefaultTo"), 4, 6, 80, 230, idFolderTo);
    AddLabelledEdit(f->pages[1], "CC:", Ini(f->file, "Folder", "DefaultCc"), 4, 34, 80, 230, idFolderCc);
    ShowWindow(f->pages[1], SW_HIDE);
    // Page 0 is shown and raised to match tab 0, which is selected by default.
    SetWindowPos(f->pages[0], HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_SHOWWINDOW);
    AddControl(dlg, "BUTTON", "OK", BS_DEFPUSHBUTTON | WS_TABSTOP, 190, 216, 75, 25, IDOK);
    AddControl(dlg, "BUTTON", "キャンセル", BS_PUSHBUTTON | WS_TABSTOP, 275, 216, 75, 25, IDCANCEL);
    return TRUE;
  }
  if (!f) return FALSE;
  if (msg == WM_NOTIFY) {
    const NMHDR* n = reinterpret_cast<const NMHDR*>(lp);
    if (n->hwndFrom == f->tab && n->code == TCN_SELCHANGE) {
      // Tab 1 shows page 1; any other result, -1 included, shows page 0. The other page is hidden.
      const int shown = static_cast<int>(SendMessageA(f->tab, TCM_GETCURSEL, 0, 0)) == 1 ? 1 : 0;
      ShowWindow(f->pages[1 - shown], SW_HIDE);
      SetWindowPos(f->pages[shown], HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_SHOWWINDOW);
    }
    return TRUE;
  }
  if (msg == WM_COMMAND && LOWORD(wp) == IDOK) {
    auto put = [&](const char* key, const std::string& value) {
      WritePrivateProfileStringA("Folder", key, value.c_str(), f->file.c_str());
    };
    // The dropdown list holds only "(既定)", so this writes that text.
    put("Profile", TextOf(GetDlgItem(f->pages[0], idFolderProfile)));
    put("Bold", IsChecked(f->pages[0], idFolderBold) ? "1" : "0");
    put("UseDefaultTo", IsChecked(f->pages[0], idFolderUseTo) ? "1" : "0");
    put("ReplyWithFolderSettings", IsChecked(f->pages[0], idFolderReplyAsFolder) ? "1" : "0");
    put("DefaultTo", TextOf(GetDlgItem(f->pages[1], idFolderTo)));
    put("DefaultCc", TextOf(GetDlgItem(f->pages[1], idFolderCc)));
    // Flushes Folder.ini before the dialog closes.
    WritePrivateProfileStringA(nullptr, nullptr, nullptr, f->file.c_str());
    EndDialog(dlg, IDOK);
    return TRUE;
  }
  if (msg == WM_COMMAND && LOWORD(wp) == IDCANCEL) {
    EndDialog(dlg, IDCANCEL);
    return TRUE;
  }
  return FALSE;
}

void FolderPropertiesCommand() {
  HostState& h = Host();
  // Without a current folder there is no Folder.ini to edit, so the command does nothing.
  if (h.currentFolder.empty()) return;
  FolderProps f;
  f.file = h.dataFolder + h.currentFolder + "Folder.ini";
  if (ModalDialog(h.mainWnd, FolderPropsProc, reinterpret_cast<LPARAM>(&f)) == IDOK)
    Emit("host: saved the properties of " + h.currentFolder);
}

// ---- new sorting rule ------------------------------------------------------------------------

enum { idRuleHeader = 350, idRuleText, idRuleTree, idRuleCurrent };

struct SortRule {
  std::string mailbox;  // the current mailbox, whose folders the tree shows
  std::string header, text, folder;
};

// Adds the folders below `relative` (of the mailbox) to the tree; the item data holds the folder's
// index in `ids`.
void AddFolderItems(HWND tree, HTREEITEM parent, const std::string& mailboxDir, const std::string& relative,
                    std::vector<std::string>& ids) {
  // Lists every entry of the directory. Files and the "." and ".." entries are skipped, and each
  // subdirectory becomes an item, depth first.
  WIN32_FIND_DATAA fd;
  HANDLE find = FindFirstFileA((mailboxDir + relative + "*").c_str(), &fd);
  if (find == INVALID_HANDLE_VALUE) return;
  do {
    const std::string n = fd.cFileName;
    if (!(fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) || n == "." || n == "..") continue;
    // The index in `ids` is stored as the item's lParam, so that a selected item leads back to its
    // path relative to the mailbox.
    ids.push_back(relative + n + "\\");
    TVINSERTSTRUCTA ins = {};
    ins.hParent = parent;
    ins.hInsertAfter = TVI_LAST;
    ins.item.mask = TVIF_TEXT | TVIF_PARAM;
    ins.item.pszText = const_cast<char*>(n.c_str());
    ins.item.lParam = static_cast<LPARAM>(ids.size() - 1);
    HTREEITEM item = reinterpret_cast<HTREEITEM>(SendMessageA(tree, TVM_INSERTITEMA, 0, reinterpret_cast<LPARAM>(&ins)));
    // Children are added before the item is expanded, so the whole tree opens fully expanded.
    AddFolderItems(tree, item, mailboxDir, relative + n + "\\", ids);
    SendMessageA(tree, TVM_EXPAND, TVE_EXPAND, reinterpret_cast<LPARAM>(item));
  } while (FindNextFileA(find, &fd));
  FindClose(find);
}

// Links the dialog to the rule it fills. `ids` is filled by AddFolderItems and indexed by the
// lParam of each tree item.
struct RuleDialog {
  SortRule* rule;
  std::vector<std::string> ids;  // folders relative to the mailbox
};

// A depth-first search over `item`, its following siblings and all their descendants. It returns
// the first item whose lParam equals `wanted`, or null.
HTREEITEM FindTreeItem(HWND tree, HTREEITEM item, LPARAM wanted) {
  for (; item; item = reinterpret_cast<HTREEITEM>(SendMessageA(tree, TVM_GETNEXTITEM, TVGN_NEXT, reinterpret_cast<LPARAM>(item)))) {
    TVITEMA tv = {};
    tv.mask = TVIF_PARAM;
    tv.hItem = item;
    SendMessageA(tree, TVM_GETITEMA, 0, reinterpret_cast<LPARAM>(&tv));
    if (tv.lParam == wanted) return item;
    HTREEITEM child = reinterpret_cast<HTREEITEM>(SendMessageA(tree, TVM_GETNEXTITEM, TVGN_CHILD, reinterpret_cast<LPARAM>(item)));
    // A null child, meaning a leaf, ends the recursive call at once and yields null.
    if (HTREEITEM found = FindTreeItem(tree, child, wanted)) return found;
  }
  return nullptr;
}

INT_PTR CALLBACK SortRuleProc(HWND dlg, UINT msg, WPARAM wp, LPARAM lp) {
  auto* r = reinterpret_cast<RuleDialog*>(GetWindowLongPtrA(dlg, DWLP_USER));
  if (msg == WM_INITDIALOG) {
    SetWindowLongPtrA(dlg, DWLP_USER, lp);
    r = reinterpret_cast<RuleDialog*>(lp);
    SizeDialog(dlg, "振り分けルールの追加", 360, 300);
    AddControl(dlg, "STATIC", "ヘッダー:", SS_LEFT, 10, 13, 110, 16);
    HWND header = AddControl(dlg, "COMBOBOX", "", CBS_DROPDOWN | WS_VSCROLL | WS_TABSTOP, 120, 10, 120, 120, idRuleHeader);
    for (const char* h : {"To", "From", "Subject", "Cc"})
      SendMessageA(header, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(h));
    AddControl(dlg, "STATIC", "次の文字列を含む:", SS_LEFT, 10, 43, 110, 16);
    AddControl(dlg, "COMBOBOX", "", CBS_DROPDOWN | WS_VSCROLL | WS_TABSTOP, 120, 40, 230, 120, idRuleText);
    AddControl(dlg, "STATIC", "振り分け先のフォルダ:", SS_LEFT, 10, 72, 200, 16);
    HWND tree = AddControl(dlg, WC_TREEVIEWA, "", WS_TABSTOP | TVS_HASLINES | TVS_LINESATROOT | TVS_SHOWSELALWAYS,
                           10, 90, 236, 170, idRuleTree, WS_EX_CLIENTEDGE);
    // The tree shows the directories below the mailbox directory; the mailbox itself is not an
    // item.
    AddFolderItems(tree, TVI_ROOT, Host().dataFolder + r->rule->mailbox, "", r->ids);
    AddControl(dlg, "BUTTON", "現在のフォルダ", BS_PUSHBUTTON | WS_TABSTOP, 252, 90, 98, 25, idRuleCurrent);
    AddControl(dlg, "BUTTON", "OK", BS_DEFPUSHBUTTON | WS_TABSTOP, 190, 268, 75, 25, IDOK);
    AddControl(dlg, "BUTTON", "キャンセル", BS_PUSHBUTTON | WS_TABSTOP, 275, 268, 75, 25, IDCANCEL);
    return TRUE;
  }
  if (msg != WM_COMMAND || !r) return FALSE;
  HWND tree = GetDlgItem(dlg, idRuleTree);
  switch (LOWORD(wp)) {
    case idRuleCurrent: {
      // The current folder, relative to its mailbox.
      const std::string& folder = Host().currentFolder;
      const std::string& box = r->rule->mailbox;
      // The current folder counts only when it lies strictly inside this mailbox. For example, the
      // mailbox "A\" and the folder "A\B\" give "B\", the form that the entries of `ids` take.
      if (folder.size() > box.size() && folder.compare(0, box.size(), box) == 0) {
        const std::string relative = folder.substr(box.size());
        for (size_t i = 0; i < r->ids.size(); ++i) {
          if (r->ids[i] != relative) continue;
          HTREEITEM root = reinterpret_cast<HTREEITEM>(SendMessageA(tree, TVM_GETNEXTITEM, TVGN_ROOT, 0));
          // Selecting with TVGN_CARET also scrolls the item into view and makes it the selection
          // that OK reads.
          if (HTREEITEM item = FindTreeItem(tree, root, static_cast<LPARAM>(i)))
            SendMessageA(tree, TVM_SELECTITEM, TVGN_CARET, reinterpret_cast<LPARAM>(item));
        }
      }
      return TRUE;
    }
    case IDOK: {
      r->rule->header = TextOf(GetDlgItem(dlg, idRuleHeader));
      r->rule->text = TextOf(GetDlgItem(dlg, idRuleText));
      HTREEITEM selected = reinterpret_cast<HTREEITEM>(SendMessageA(tree, TVM_GETNEXTITEM, TVGN_CARET, 0));
      // The header, the text and a selected folder are all required; otherwise the dialog stays
      // open.
      if (r->rule->header.empty() || r->rule->text.empty() || !selected) {
        Refused(dlg, "ヘッダー、文字列と振り分け先のフォルダを指定してください。");
        return TRUE;
      }
      TVITEMA tv = {};
      tv.mask = TVIF_PARAM;
      tv.hItem = selected;
      SendMessageA(tree, TVM_GETITEMA, 0, reinterpret_cast<LPARAM>(&tv));
      // The stored folder is the mailbox path followed by the relative path that the lParam points
      // to in `ids`.
      r->rule->folder = r->rule->mailbox + r->ids[static_cast<size_t>(tv.lParam)];
      EndDialog(dlg, IDOK);
      return TRUE;
    }
    case IDCANCEL:
      EndDialog(dlg, IDCANCEL);
      return TRUE;
    default:
      return FALSE;
  }
}

void SortRuleCommand() {
  HostState& h = Host();
  if (h.currentMailbox.empty()) return;
  SortRule rule;
  rule.mailbox = h.currentMailbox;
  // `d` and `rule` live on this stack frame, which outlasts the modal dialog that writes into
  // them.
  RuleDialog d{&rule, {}};
  if (ModalDialog(h.mainWnd, SortRuleProc, reinterpret_cast<LPARAM>(&d)) != IDOK) return;
  // Opened for appending, so earlier rules stay. Binary mode keeps the "\r\n" exactly as written;
  // each rule is one line of header, text and folder separated by tabs.
  std::ofstream out(h.dataFolder + h.currentMailbox + kSortRulesFile, std::ios::binary | std::ios::app);
  out << rule.header << '\t' << rule.text << '\t' << rule.folder << "\r\n";
  Emit("host: added sorting rule " + rule.header + " " + rule.text + " " + rule.folder);
}

// ---- new folder ------------------------------------------------------------------------------

struct NewFolder {
  std::string name;
};

// The result holder arrives through lp and is read back only on OK.
INT_PTR CALLBACK NewFolderProc(HWND dlg, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_INITDIALOG) {
    SetWindowLongPtrA(dlg, DWLP_USER, lp);
    SizeDialog(dlg, "新規フォルダ", 300, 80);
    AddLabelledEdit(dlg, "フォルダ名:", "", 10, 10, 80, 200, 360);
    AddControl(dlg, "BUTTON", "OK", BS_DEFPUSHBUTTON | WS_TABSTOP, 130, 46, 75, 25, IDOK);
    AddControl(dlg, "BUTTON", "キャンセル", BS_PUSHBUTTON | WS_TABSTOP, 215, 46, 75, 25, IDCANCEL);
    return TRUE;
  }
  if (msg == WM_COMMAND && LOWORD(wp) == IDOK) {
    auto* f = reinterpret_cast<NewFolder*>(GetWindowLongPtrA(dlg, DWLP_USER));
    f->name = TextOf(GetDlgItem(dlg, 360));
    // The name must be a single valid path component: it may not be empty and may not contain a
    // character that Windows forbids in file names.
    if (f->name.empty() || f->name.find_first_of("\\/:*?\"<>|") != std::string::npos) {
      Refused(dlg, "フォルダ名を正しく入力してください。");
      return TRUE;
    }
    EndDialog(dlg, IDOK);
    return TRUE;
  }
  if (msg == WM_COMMAND && LOWORD(wp) == IDCANCEL) {
    EndDialog(dlg, IDCANCEL);
    return TRUE;
  }
  return FALSE;
}

void NewFolderCommand() {
  HostState& h = Host();
  if (h.currentFolder.empty()) return;
  NewFolder f;
  if (ModalDialog(h.mainWnd, NewFolderProc, reinterpret_cast<LPARAM>(&f)) != IDOK) return;
  // The new folder is placed directly below the current folder, and the ID keeps the trailing
  // backslash that folder IDs use.
  const std::string id = h.currentFolder + f.name + "\\";
  // The creation fails when the directory already exists or its parent is missing; in that case a
  // warning is shown and nothing is reported.
  if (!CreateDirectoryA((h.dataFolder + id).c_str(), nullptr)) {
    Refused(h.mainWnd, "フォルダを作成できません。");
    return;
  }
  Emit("host: created folder " + id);
  RefreshFolderTree();
}

}  // namespace

const char* const kSortRulesFile = "SortRules.txt";

// Returns true when `id` is one of the five dialog commands, which run modally here; any other ID
// returns false.
bool RunHostCommand(int id) {
  switch (id) {
    case kCmdNewMailbox: NewMailboxCommand(); return true;
    case kCmdNewProfile: ProfileCommand(); return true;
    case kCmdFolderProperties: FolderPropertiesCommand(); return true;
    case kCmdNewSortRule: SortRuleCommand(); return true;
    case kCmdNewFolder: NewFolderCommand(); return true;
    default: return false;
  }
}
