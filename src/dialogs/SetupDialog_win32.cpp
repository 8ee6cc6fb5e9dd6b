// The global setup dialog on the screen. The values come from and go to TQarn (ValuesToDialog,
// DialogToValues); the proxy rule and the port normalisation are SetupDialogRules'.
#include "dialogs/SetupDialog_win32.h"

#include <commctrl.h>
#include <commdlg.h>
#include <shellapi.h>
#include <shlobj.h>

#include <vector>

#include "config/GlobalSettings.h"
#include "dialogs/SettingsDialogs.h"
#include "dialogs/SetupDialogRules.h"

using namespace dialogs;

const char* const kPerlAddress = "https://strawberryperl.com/";
const char* const kRubyAddress = "https://rubyinstaller.org/";
const char* const kScriptsAddress = "https://github.com/search?q=ZODO+BBS+script&type=repositories";

// Replaceable hook: the link handler calls whatever function this holds and skips the call when it
// is empty.
std::function<void(const std::string&)> OpenAddress = [](const std::string& address) {
  ShellExecuteA(nullptr, "open", address.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
};

namespace {

// Client size of the dialog and the proxy panel's origin, in pixels; the title band is painted
// across the full client width.
constexpr int kClientWidth = 362, kClientHeight = 403;
constexpr int kTitleHeight = 48;  // the title area at the top
constexpr int kPanelX = 8, kPanelY = 208;
constexpr int kLimitX = 216;  // the limits' edits
// Indexed by link position, in the same order as the link identifiers idSetupLinkPerl,
// idSetupLinkRuby and idSetupLinkZODO.
const char* const kAddresses[3] = {kPerlAddress, kRubyAddress, kScriptsAddress};

// Paint handler for the proxy panel: button-face fill with a thin sunken-and-raised border around
// it.
void PaintPanel(HWND, HDC dc, const RECT& rc) {
  FillRect(dc, &rc, GetSysColorBrush(COLOR_BTNFACE));
  RECT r = rc;
  DrawEdge(dc, &r, BDR_SUNKENOUTER | BDR_RAISEDINNER, BF_RECT);
}

// EnumThreadWindows callback that collects each visible, enabled top-level window into the vector
// passed in lp; returning TRUE continues the enumeration.
BOOL CALLBACK CollectEnabledWindow(HWND w, LPARAM lp) {
  if (IsWindowVisible(w) && IsWindowEnabled(w)) reinterpret_cast<std::vector<HWND>*>(lp)->push_back(w);
  return TRUE;
}

bool Checked(HWND button) { return SendMessageA(button, BM_GETCHECK, 0, 0) == BST_CHECKED; }
void Check(HWND button, bool on) { SendMessageA(button, BM_SETCHECK, on ? BST_CHECKED : BST_UNCHECKED, 0); }

// An edit with its label on the left, 3 pixels from it and centred on its height.
HWND AddEditLabelledLeft(HWND parent, const std::string& label, int x, int y, int w, int labelId, int editId) {
  // The label is sized to its text and placed to end 3 pixels left of x, centred on the 21-pixel
  // edit; e.g. a label 40 by 13 with x 72 and y 40 lands at 29, 44.
  const SIZE s = TextSize(DialogFont(), label);
  AddControl(parent, "Static", label, SS_LEFT, x - 3 - s.cx, y + (21 - s.cy) / 2, s.cx, s.cy, labelId);
  return AddControl(parent, "Edit", "", ES_AUTOHSCROLL | WS_TABSTOP, x, y, w, 21, editId, WS_EX_CLIENTEDGE);
}

}  // namespace

Tsetup::Tsetup(TQarn& settings, HWND owner) : settings_(settings), owner_(owner) {}

// The owner's caller gets 1 for OK and 2 for any other way of closing.
int Tsetup::ShowModal() { return RunModal(owner_, "Qarn設定", kClientWidth, kClientHeight) == IDOK ? 1 : 2; }

// Before the window exists, or after it is gone, the message box falls back to the owner.
void Tsetup::ShowError(const std::string& text) {
  MessageBoxA(wnd_ ? wnd_ : owner_, text.c_str(), "Qarn", MB_OK | MB_ICONWARNING);
}

void Tsetup::CreateControls() {
  // Every control starts from the values TQarn holds for the dialog; OnOk writes into the same
  // structure.
  const TQarn::SetupValues& v = settings_.DialogValues();
  title_ = AddLabel(wnd_, "Qarn - Web掲示板プラグイン", 16, 6, idSetupTitle, BoldFont());
  rel_ = AddControl(wnd_, "Static", v.Rel, SS_RIGHT, 140, 24, 85, 13, idSetupRel);

  HWND perlLabel = AddLabel(wnd_, "Perl(&X)", 75, 60, idSetupLabel7);
  perl_ = AddControl(wnd_, "Edit", v.Perl, ES_AUTOHSCROLL | WS_TABSTOP, 112, 56, 201, 21, idSetupPerl, WS_EX_CLIENTEDGE);
  // FitLabelBefore adjusts the label so it ends 3 pixels before its edit, whatever width the text
  // needs.
  FitLabelBefore(perlLabel, perl_, 3);
  AddControl(wnd_, "Button", ". . .", BS_PUSHBUTTON, 319, 56, 33, 21, idSetupRefPerl, 0, BoldFont());
  HWND rubyLabel = AddLabel(wnd_, "Ruby(&U)", 68, 88, idSetupLabel8);
  ruby_ = AddControl(wnd_, "Edit", v.Ruby, ES_AUTOHSCROLL | WS_TABSTOP, 112, 84, 201, 21, idSetupRuby, WS_EX_CLIENTEDGE);
  FitLabelBefore(rubyLabel, ruby_, 3);
  AddControl(wnd_, "Button", ". . .", BS_PUSHBUTTON | WS_TABSTOP, 319, 84, 33, 21, idSetupRefRuby);
  HWND folderLabel = AddLabel(wnd_, "スクリプトフォルダ(&F)", 3, 116, idSetupLabel6);
  folder_ = AddControl(wnd_, "Edit", v.PluginFolder, ES_AUTOHSCROLL | WS_TABSTOP, 112, 112, 201, 21,
                       idSetupPluginFolder, WS_EX_CLIENTEDGE);
  FitLabelBefore(folderLabel, folder_, 3);
  AddControl(wnd_, "Button", ". . .", BS_PUSHBUTTON | WS_TABSTOP, 319, 112, 33, 21, idSetupRefer);
  HWND portLabel = AddLabel(wnd_, "ポート番号(&N)", 39, 148, idSetupLabel1);
  port_ = AddControl(wnd_, "Edit", v.Port, ES_AUTOHSCROLL | WS_TABSTOP, 112, 144, 121, 21, idSetupPort, WS_EX_CLIENTEDGE);
  FitLabelBefore(portLabel, port_, 3);
  edmax_ = AddControl(wnd_, "Button", "EdMaxモード（記事タイトルの先頭に記事番号を付加）(&E)",
                      BS_AUTOCHECKBOX | WS_TABSTOP, 16, 176, 329, 17, idSetupEdMax);
  Check(edmax_, v.EdMax);
  // The check box is widened to its caption but kept within the client width less an 8-pixel
  // margin.
  FitCaption(edmax_, kClientWidth - 8);
  useProxy_ = AddControl(wnd_, "Button", "プロクシサーバを使用(&R)", BS_AUTOCHECKBOX | WS_TABSTOP, 16, 200, 153, 17,
                         idSetupUseProxy);
  Check(useProxy_, v.UseProxy);
  FitCaption(useProxy_, kPanelX + 345 - 8);
  // The check box above lies across the panel's top edge, as a group's title would.
  HWND panel = AddPane(wnd_, kPanelX, kPanelY, 345, 73, idSetupPanelProxy, WS_CLIPSIBLINGS, PaintPanel);
  useIE_ = AddControl(panel, "Button", "IEのプロクシ設定を利用する(&E)", BS_AUTOCHECKBOX | WS_TABSTOP, 16, 16, 321, 17,
                      idSetupUseIEProxy);
  Check(useIE_, v.UseIEProxy);
  FitCaption(useIE_, 345 - 8);
  proxySrv_ = AddEditLabelledLeft(panel, "アドレス(&A)", 72, 40, 153, idSetupProxySrvLabel, idSetupProxySrv);
  SetWindowTextA(proxySrv_, v.ProxySrv.c_str());
  proxyPort_ = AddEditLabelledLeft(panel, "ポート(&P)", 280, 40, 57, idSetupProxyPortLabel, idSetupProxyPort);
  SetWindowTextA(proxyPort_, v.ProxyPort.c_str());

  const char* linkTexts[3] = {"Perlを入手する", "Rubyを入手する", "ZODO／スクリプトを入手する"};
  const int linkX[3] = {16, 104, 200};
  // One tooltip window serves all three links and shows each link's address.
  tips_ = CreateWindowExA(WS_EX_TOPMOST, TOOLTIPS_CLASSA, nullptr, WS_POPUP | TTS_ALWAYSTIP, CW_USEDEFAULT,
                          CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, wnd_, nullptr, ThisModule(), nullptr);
  for (int i = 0; i < 3; ++i) {
    // SS_NOTIFY makes the static label send STN_CLICKED, which OnCommand turns into opening the
    // address.
    links_[i] = AddLabel(wnd_, linkTexts[i], linkX[i], 288, idSetupLinkPerl + i, UnderlinedFont(), SS_NOTIFY);
    TTTOOLINFOA ti = {};
    ti.cbSize = sizeof ti;
    // TTF_IDISHWND makes uId the link's handle, and TTF_SUBCLASS lets the tooltip watch the link's
    // mouse messages itself, so nothing has to relay them.
    ti.uFlags = TTF_IDISHWND | TTF_SUBCLASS;
    ti.hwnd = wnd_;
    ti.uId = reinterpret_cast<UINT_PTR>(links_[i]);
    ti.lpszText = const_cast<char*>(kAddresses[i]);
    SendMessageA(tips_, TTM_ADDTOOLA, 0, reinterpret_cast<LPARAM>(&ti));
  }
  // Each link ends before the next one, the last inside the dialog.
  FitLabelBefore(links_[0], links_[1], linkX[0], 8);
  FitLabelBefore(links_[1], links_[2], linkX[1], 8);

  // The two limits, in seconds, each on a row of its own below the links.
  loginWait_ = AddEditLabelledLeft(wnd_, "受信時にスクリプトを待つ時間(&W)", kLimitX, 312, 49, idSetupLoginWaitLabel,
                                   idSetupLoginWait);
  SetWindowTextA(loginWait_, v.LoginWait.c_str());
  AddLabel(wnd_, "秒", kLimitX + 49 + 4, 316, idSetupLoginWaitUnit);
  timeLimit_ = AddEditLabelledLeft(wnd_, "スクリプトの実行時間の上限(&L)", kLimitX, 340, 49, idSetupTimeLimitLabel,
                                   idSetupTimeLimit);
  SetWindowTextA(timeLimit_, v.ScriptTimeLimit.c_str());
  AddLabel(wnd_, "秒", kLimitX + 49 + 4, 344, idSetupTimeLimitUnit);

  AddControl(wnd_, "Button", "OK", BS_DEFPUSHBUTTON | WS_TABSTOP, 64, 372, 89, 25, IDOK);
  AddControl(wnd_, "Button", "キャンセル", BS_PUSHBUTTON | WS_TABSTOP, 208, 372, 89, 25, IDCANCEL);

  // Subclass id 1 stands for the Perl edit and 2 for the Ruby edit; EditProc picks the program
  // name from it, and the dialog pointer rides along as reference data.
  SetWindowSubclass(perl_, EditProc, 1, reinterpret_cast<DWORD_PTR>(this));
  SetWindowSubclass(ruby_, EditProc, 2, reinterpret_cast<DWORD_PTR>(this));
  // Applies the proxy rule once so the loaded check states set the panel's enabled controls before
  // the dialog is shown.
  UpdateProxyControls();
}

// A double-click in the Perl or Ruby edit browses for the command.
LRESULT CALLBACK Tsetup::EditProc(HWND wnd, UINT msg, WPARAM wp, LPARAM lp, UINT_PTR id, DWORD_PTR ref) {
  if (msg == WM_LBUTTONDBLCLK) {
    auto* self = reinterpret_cast<Tsetup*>(ref);
    // Exceptions are swallowed because they must not unwind through a window procedure back into
    // the system.
    try {
      self->BrowseForCommand(wnd, id == 1 ? "Perl.exe" : "Ruby.exe");
    } catch (...) {
    }
    // The double-click is consumed, so the edit's default word selection does not happen.
    return 0;
  }
  // The subclass is removed when the edit's window is finally destroyed, then the message still
  // goes on to the default handling.
  if (msg == WM_NCDESTROY) RemoveWindowSubclass(wnd, EditProc, id);
  return DefSubclassProc(wnd, msg, wp, lp);
}

bool Tsetup::OnMessage(UINT msg, WPARAM wp, LPARAM, INT_PTR& result) {
  if (msg == WM_SETCURSOR) {
    for (HWND link : links_)
      if (reinterpret_cast<HWND>(wp) == link) {
        SetCursor(LoadCursor(nullptr, IDC_HAND));
        // A dialog procedure returns a message's result through DWLP_MSGRESULT; TRUE stops the
        // default handling from resetting the cursor.
        SetWindowLongPtrA(wnd_, DWLP_MSGRESULT, TRUE);
        result = TRUE;
        return true;
      }
  }
  return false;
}

bool Tsetup::OnCommand(int id, int code, HWND control) {
  switch (id) {
    case idSetupRefPerl:
      if (code == BN_CLICKED) BrowseForCommand(perl_, "Perl.exe");
      return true;
    case idSetupRefRuby:
      if (code == BN_CLICKED) BrowseForCommand(ruby_, "Ruby.exe");
      return true;
    case idSetupRefer:
      if (code == BN_CLICKED) BrowseForFolder();
      return true;
    case idSetupPort:
    case idSetupProxyPort:
      // Both port fields are normalised when they lose focus, e.g. "0080" becomes "80" and "abc"
      // becomes "0".
      if (code == EN_KILLFOCUS) SetWindowTextA(control, NormalizePortText(WindowText(control)).c_str());
      return true;
    case idSetupUseProxy:
    case idSetupUseIEProxy:
      if (code == BN_CLICKED) UpdateProxyControls();
      return true;
    case idSetupLinkPerl:
    case idSetupLinkRuby:
    case idSetupLinkZODO:
      // The address index comes from the identifier's offset, which relies on the three link
      // identifiers being consecutive in the enum.
      if (code == STN_CLICKED && OpenAddress) OpenAddress(kAddresses[id - idSetupLinkPerl]);
      return true;
    default:
      return false;
  }
}

void Tsetup::UpdateProxyControls() {
  // Reads both check boxes and applies the rule that decides which proxy controls are usable.
  const TProxyControls c = ::UpdateProxyControls(Checked(useProxy_), Checked(useIE_));
  EnableWindow(useIE_, c.UseIEProxyEnabled);
  EnableWindow(proxySrv_, c.ServerFieldsEnabled);
  EnableWindow(proxyPort_, c.ServerFieldsEnabled);
  // The two edits are repainted so OnControlColor gives them the background that matches their new
  // enabled state.
  InvalidateRect(proxySrv_, nullptr, TRUE);
  InvalidateRect(proxyPort_, nullptr, TRUE);
}

HBRUSH Tsetup::OnControlColor(HWND control, HDC dc) {
  if (control == proxySrv_ || control == proxyPort_) {
    const int color = IsWindowEnabled(control) ? COLOR_WINDOW : COLOR_INACTIVECAPTIONTEXT;
    // The text background is set to the same colour as the returned brush so the text cells match
    // the rest of the field.
    SetBkColor(dc, GetSysColor(color));
    return GetSysColorBrush(color);
  }
  // The title and release labels share the white title band painted in OnPaint.
  if (control == title_ || control == rel_) {
    SetBkColor(dc, GetSysColor(COLOR_WINDOW));
    return GetSysColorBrush(COLOR_WINDOW);
  }
  for (HWND link : links_)
    if (control == link) {
      // Links draw blue text on the button face.
      SetTextColor(dc, RGB(0, 0, 255));
      SetBkColor(dc, GetSysColor(COLOR_BTNFACE));
      return GetSysColorBrush(COLOR_BTNFACE);
    }
  // nullptr leaves every other control to the default colours.
  return nullptr;
}

void Tsetup::OnPaint(HDC dc) {
  // The title band is painted in the window colour before the controls draw over it.
  RECT title = {0, 0, kClientWidth, kTitleHeight};
  FillRect(dc, &title, GetSysColorBrush(COLOR_WINDOW));
  // The rectangle straddles kTitleHeight, so the two-pixel etched bottom edge lands on the title
  // band's lower border.
  RECT line = {0, kTitleHeight - 1, kClientWidth, kTitleHeight + 1};
  DrawEdge(dc, &line, EDGE_ETCHED, BF_BOTTOM);
}

void Tsetup::BrowseForCommand(HWND edit, const char* name) {
  // The filter shows the one program: "Perl.exe" (or "Ruby.exe") as text and as pattern.
  std::string filter = std::string(name) + '\0' + name + '\0' + '\0';
  char file[MAX_PATH] = "";
  OPENFILENAMEA ofn = {};
  ofn.lStructSize = sizeof ofn;
  ofn.hwndOwner = wnd_;
  ofn.lpstrFilter = filter.c_str();
  ofn.lpstrFile = file;
  // The buffer's length is given in characters, which equals its size here because it is a char
  // array.
  ofn.nMaxFile = sizeof file;
  ofn.Flags = OFN_EXPLORER | OFN_HIDEREADONLY | OFN_ENABLESIZING;
  // On cancel or failure the edit keeps its text.
  if (GetOpenFileNameA(&ofn)) SetWindowTextA(edit, file);
}

void Tsetup::BrowseForFolder() {
  // Every other window of this thread (the host's too) takes no input while the browser is open,
  // and the system's critical-error boxes (a drive without a disk) stay away.
  std::vector<HWND> disabled;
  EnumThreadWindows(GetCurrentThreadId(), CollectEnabledWindow, reinterpret_cast<LPARAM>(&disabled));
  for (HWND w : disabled)
    if (w != wnd_) EnableWindow(w, FALSE);
  // Critical-error boxes are suppressed until the old mode is restored after the browser closes.
  const UINT oldMode = SetErrorMode(SEM_FAILCRITICALERRORS);
  // The shell folder browser needs COM on this thread; it is uninitialised only when this call
  // succeeded, including when COM was already set up.
  const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);

  char path[MAX_PATH] = "";
  BROWSEINFOA bi = {};
  bi.hwndOwner = wnd_;
  bi.pszDisplayName = path;
  bi.lpszTitle = "ZODOスクリプトの格納フォルダを指定してください";
  bi.ulFlags = BIF_RETURNONLYFSDIRS;
  // The returned item list belongs to the caller and is freed with CoTaskMemFree once its path has
  // been read.
  LPITEMIDLIST chosen = SHBrowseForFolderA(&bi);
  if (chosen) {
    if (SHGetPathFromIDListA(chosen, path)) SetWindowTextA(folder_, path);
    CoTaskMemFree(chosen);
  }

  if (SUCCEEDED(com)) CoUninitialize();
  SetErrorMode(oldMode);
  // Only the windows collected above are re-enabled, so a window that was disabled before stays
  // disabled.
  for (HWND w : disabled)
    if (w != wnd_) EnableWindow(w, TRUE);
}

bool Tsetup::OnOk() {
  // Every control's current text or state is copied back, even where nothing was changed.
  TQarn::SetupValues& v = settings_.DialogValues();
  v.Perl = WindowText(perl_);
  v.Ruby = WindowText(ruby_);
  v.PluginFolder = WindowText(folder_);
  v.Port = WindowText(port_);
  v.EdMax = Checked(edmax_);
  v.UseProxy = Checked(useProxy_);
  v.ProxySrv = WindowText(proxySrv_);
  v.ProxyPort = WindowText(proxyPort_);
  v.UseIEProxy = Checked(useIE_);
  v.LoginWait = WindowText(loginWait_);
  v.ScriptTimeLimit = WindowText(timeLimit_);
  // With a Confirm hook set, its answer becomes OK's result; without one OK is always accepted.
  return Confirm ? Confirm() : true;
}

std::unique_ptr<TConfigDialog> CreateSetupDialog(TQarn& settings, void* owner) {
  // The owner arrives as an untyped pointer from the platform-neutral factory and is turned back
  // into a window handle here.
  return std::make_unique<Tsetup>(settings, static_cast<HWND>(owner));
}
