// The BBS settings dialog on the screen. What it shows and does comes from TFormBBS; this file
// only makes the controls, keeps them in step with the form and hands the user's actions to it.
#include "dialogs/BbsSettingsDialog_win32.h"

#include <commctrl.h>

#include <algorithm>

#include "config/BbsSettings.h"
#include "dialogs/SettingsDialogs.h"
#include "retrieval/ScriptProcess.h"

using namespace dialogs;

unsigned TFormBBSWindow::ScriptTimeoutMs = 60000;

namespace {

constexpr int kClientWidth = 433, kClientHeight = 382;
constexpr int kLabelGap = 3;  // between a label and the edit below it
constexpr int kFieldHeight = 21;

struct EditPlace {
  int x, y, w;
};
// In the basic page; USER and PASS lie in the group box at (272, 144).
const EditPlace kEditPlaces[TFormBBS::kEditCount] = {
    {8, 16, 401}, {8, 52, 401}, {8, 88, 401}, {8, 124, 401}, {8, 160, 233}, {8, 196, 233},
    {272 + 8, 144 + 29, 121}, {272 + 8, 144 + 64, 121}};

// The bottom of the field above field `i` in its column (the fields stand 15 pixels apart), or
// -1 for a field with none.
int FieldAbove(int i) {
  int bottom = -1;
  const EditPlace& me = kEditPlaces[i];
  for (int j = 0; j < TFormBBS::kEditCount; ++j) {
    const EditPlace& o = kEditPlaces[j];
    const bool sameColumn = o.x < me.x + me.w && me.x < o.x + o.w;
    if (j != i && sameColumn && o.y + kFieldHeight <= me.y) bottom = std::max(bottom, o.y + kFieldHeight);
  }
  return bottom;
}

// The label `kLabelGap` pixels above its edit; where the room below the field above is smaller
// than that, in the middle of the room, never over the field above.
void PlaceLabelAbove(HWND label, HWND edit, const std::string& text, int ceiling) {
  SetWindowTextA(label, text.c_str());
  const SIZE s = TextSize(DialogFont(), text);
  RECT r;
  GetWindowRect(edit, &r);
  MapWindowPoints(nullptr, GetParent(edit), reinterpret_cast<POINT*>(&r), 2);
  int top = r.top - s.cy - kLabelGap, height = s.cy;
  if (ceiling >= 0 && top < ceiling) {
    const int room = r.top - ceiling;
    top = ceiling + std::max<int>(0, (room - s.cy) / 2);
    height = std::min<int>(s.cy, r.top - top);
  }
  SetWindowPos(label, nullptr, r.left, top, s.cx, height, SWP_NOZORDER | SWP_NOACTIVATE);
  InvalidateRect(GetParent(label), nullptr, TRUE);
}

int ComboIndex(HWND combo) { return static_cast<int>(SendMessageA(combo, CB_GETCURSEL, 0, 0)); }

}  // namespace

// The controls of one item of the extended settings; the item owns them.
class TFormBBSWindow::ItemWindows : public TItemControl {
 public:
  ItemWindows(TFormBBSWindow& form, TItem& item) : form_(form), item_(item) {}
  ~ItemWindows() override {
    for (HWND w : windows) {
      form_.itemWindows_.erase(w);
      if (IsWindow(w)) DestroyWindow(w);
    }
  }
  HWND Add(const char* cls, const std::string& text, DWORD style, int x, int y, int w, int h, DWORD ex = 0,
           HFONT font = nullptr) {
    HWND c = AddControl(form_.extCfgs_, cls, text, style, x, y, w, h, form_.nextItemId_++, ex, font);
    windows.push_back(c);
    form_.itemWindows_[c] = this;
    return c;
  }
  void OnCommand(HWND from, int code) {
    switch (item_.Kind) {
      case ikCheck:
        if (code == BN_CLICKED)
          static_cast<TCheck&>(item_).SetChecked(SendMessageA(from, BM_GETCHECK, 0, 0) == BST_CHECKED);
        break;
      case ikRadio:
        if (code == BN_CLICKED && SendMessageA(from, BM_GETCHECK, 0, 0) == BST_CHECKED)
          for (size_t i = 1; i < windows.size(); ++i)
            if (windows[i] == from) static_cast<TRadio&>(item_).Select(static_cast<int>(i) - 1);
        break;
      case ikStrEdit:
      case ikIntEdit: {
        auto& edit = static_cast<TStrEdit&>(item_);
        if (code == EN_CHANGE && !updating_) Show(edit.SetText(WindowText(from)));
        if (code == EN_KILLFOCUS && item_.Kind == ikIntEdit) Show(static_cast<TIntEdit&>(item_).LeaveFocus());
        break;
      }
      default:
        break;
    }
  }
  std::vector<HWND> windows;  // the item's own control first; a group's choices after it

 private:
  // The edit shows what the item made of the text (a number edit puts it in normal form).
  void Show(const std::string& text) {
    if (WindowText(windows[0]) == text) return;
    updating_ = true;
    SetWindowTextA(windows[0], text.c_str());
    SendMessageA(windows[0], EM_SETSEL, text.size(), text.size());
    updating_ = false;
  }
  TFormBBSWindow& form_;
  TItem& item_;
  bool updating_ = false;
};

TFormBBSWindow::TFormBBSWindow(std::string pluginFolder, HWND owner)
    : TFormBBS(std::move(pluginFolder)), owner_(owner) {
  extBrush_ = GetSysColorBrush(COLOR_CAPTIONTEXT);
  radioBrush_ = GetSysColorBrush(COLOR_BTNHIGHLIGHT);
}

TFormBBSWindow::~TFormBBSWindow() {
  ItemList.reset();  // its controls reach back into this window's map
}

int TFormBBSWindow::ShowModal() {
  const int r = RunModal(owner_, Caption, kClientWidth, kClientHeight);
  return r == IDOK ? 1 : 2;
}

void TFormBBSWindow::ShowError(const std::string& text) {
  MessageBoxA(wnd_ ? wnd_ : owner_, text.c_str(), "Qarn", MB_OK | MB_ICONWARNING);
}

TFormBBS::RunResult TFormBBSWindow::RunScriptAndWait(const std::string& directory, const std::string& commandLine) {
  // The dialog takes no clicks while the script runs; the host and the dialog keep painting.
  if (wnd_) EnableWindow(wnd_, FALSE);
  HCURSOR old = SetCursor(LoadCursor(nullptr, IDC_WAIT));
  const ScriptWait w = RunAndWaitPumping(directory, commandLine, ScriptTimeoutMs);
  SetCursor(old);
  if (wnd_) {
    EnableWindow(wnd_, TRUE);
    SetForegroundWindow(wnd_);
  }
  switch (w) {
    case ScriptWait::ended: return runEnded;
    case ScriptWait::notStarted: return runNotStarted;
    default: return runTimedOut;
  }
}

void TFormBBSWindow::CreateControls() {
  HWND libLabel = AddLabel(wnd_, "掲示板処理スクリプト(&S)", 8, 12, idBbsLabel1);
  lib_ = AddControl(wnd_, "ComboBox", "", CBS_DROPDOWNLIST | WS_VSCROLL | WS_TABSTOP, 136, 8, 209, 200, idBbsLib);
  FitLabelBefore(libLabel, lib_, 4);
  for (const std::string& name : LibItems) SendMessageA(lib_, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(name.c_str()));
  SendMessageA(lib_, CB_SETCURSEL, LibIndex, 0);

  tabs_ = AddControl(wnd_, WC_TABCONTROLA, "", WS_TABSTOP | WS_CLIPSIBLINGS, 0, 32, 433, 313, idBbsTabs);
  TCITEMA tab = {};
  tab.mask = TCIF_TEXT;
  tab.pszText = const_cast<char*>("基本設定");
  SendMessageA(tabs_, TCM_INSERTITEMA, 0, reinterpret_cast<LPARAM>(&tab));
  RECT page = {0, 32, 433, 32 + 313};
  SendMessageA(tabs_, TCM_ADJUSTRECT, FALSE, reinterpret_cast<LPARAM>(&page));

  basicPage_ = AddPane(wnd_, page.left, page.top, page.right - page.left, page.bottom - page.top, idBbsBasicPage);
  for (int i = 0; i < kEditCount; ++i) {
    if (i == 6)
      AddControl(basicPage_, "Button", "認証", BS_GROUPBOX, 272, 144, 137, 97, idBbsGroupBox1);
    labels_[i] = AddLabel(basicPage_, kEditNames[i], kEditPlaces[i].x, kEditPlaces[i].y - 16, idBbsLabelFirst + i);
    edits_[i] = AddControl(basicPage_, "Edit", Edits[i], ES_AUTOHSCROLL | WS_TABSTOP, kEditPlaces[i].x, kEditPlaces[i].y,
                           kEditPlaces[i].w, kFieldHeight, idBbsEditFirst + i, WS_EX_CLIENTEDGE);
  }
  HWND charsetLabel = AddLabel(basicPage_, "送信時の文字コード(&C)", 8, 232, idBbsLabel2);
  charset_ = AddControl(basicPage_, "ComboBox", "", CBS_DROPDOWNLIST | WS_VSCROLL | WS_TABSTOP, 128, 228, 105, 120,
                        idBbsCharset);
  FitLabelBefore(charsetLabel, charset_, 4);
  for (const char* c : kCharsets) SendMessageA(charset_, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(c));
  SendMessageA(charset_, CB_SETCURSEL, CharsetIndex, 0);
  doCruise_ = AddControl(basicPage_, "Button", "巡回対象(&B)", BS_AUTOCHECKBOX | WS_TABSTOP, 8, 256, 89, 17, idBbsDoCruise);
  SendMessageA(doCruise_, BM_SETCHECK, DoCruise ? BST_CHECKED : BST_UNCHECKED, 0);
  HWND edMaxLabel = AddLabel(basicPage_, "EdMaxモード(&E)", 128, 258, idBbsLabel3);
  cedmax_ = AddControl(basicPage_, "ComboBox", "", CBS_DROPDOWNLIST | WS_VSCROLL | WS_TABSTOP, 208, 254, 81, 120,
                       idBbsCEdMax);
  // The check box on the left has the room up to the label; the label ends before the list,
  // reaching into what room the check box leaves.
  FitCaption(doCruise_, 128 - 4);
  FitLabelBefore(edMaxLabel, cedmax_, 8 + CaptionWidth(doCruise_) + 8);
  for (const char* m : kEdMaxModes) SendMessageA(cedmax_, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(m));
  SendMessageA(cedmax_, CB_SETCURSEL, CEdMaxIndex, 0);

  extPage_ = AddPane(wnd_, page.left, page.top, page.right - page.left, page.bottom - page.top, idBbsExtPage);
  ShowWindow(extPage_, SW_HIDE);
  extCfgs_ = AddPane(extPage_, 0, 5, 425, 276, idBbsExtCfgs, WS_VSCROLL,
                     [](HWND, HDC dc, const RECT& rc) { FillRect(dc, &rc, GetSysColorBrush(COLOR_CAPTIONTEXT)); });

  AddControl(wnd_, "Button", "OK", BS_DEFPUSHBUTTON | WS_TABSTOP, 80, 352, 89, 25, IDOK);
  AddControl(wnd_, "Button", "キャンセル", BS_PUSHBUTTON | WS_TABSTOP, 264, 352, 89, 25, IDCANCEL);

  // The sheet applied while loading had no window yet: make its controls now.
  if (ItemList)
    for (size_t i = 0; i < ItemList->Count(); ++i) (*ItemList)[i].Control = CreateControl((*ItemList)[i]);
  ShowBasicFields();
  ShowExtPage();
  SelectPage(ExtPageShown);
}

std::unique_ptr<TItemControl> TFormBBSWindow::CreateControl(TItem& item) {
  auto w = std::make_unique<ItemWindows>(*this, item);
  const int x = item.Left, y = item.Top, width = item.Width;
  switch (item.Kind) {
    case ikCaption:
      w->Add("Static", item.Text, SS_LEFT | WS_GROUP, x, y, width, item.Height, 0, BoldFont());
      break;
    case ikCheck: {
      HWND c = w->Add("Button", item.Text, BS_AUTOCHECKBOX | WS_TABSTOP | WS_GROUP, x, y, width, item.Height);
      SendMessageA(c, BM_SETCHECK, static_cast<TCheck&>(item).Checked ? BST_CHECKED : BST_UNCHECKED, 0);
      break;
    }
    case ikRadio: {
      auto& group = static_cast<TRadio&>(item);
      w->Add("Button", "", BS_GROUPBOX | WS_GROUP, x, y, width, item.Height);
      for (size_t i = 0; i < group.Choices.size(); ++i) {
        HWND c = w->Add("Button", group.Choices[i]->Caption,
                        BS_AUTORADIOBUTTON | (i == 0 ? WS_GROUP | WS_TABSTOP : 0), x + 8,
                        y + 14 + kRadioChoiceHeight * static_cast<int>(i), width - 16, kRadioChoiceHeight);
        if (static_cast<int>(i) == group.Selected) SendMessageA(c, BM_SETCHECK, BST_CHECKED, 0);
      }
      break;
    }
    case ikStrEdit:
    case ikIntEdit:
      w->Add("Edit", item.Text, ES_AUTOHSCROLL | WS_TABSTOP | WS_GROUP, x, y, width, item.Height, WS_EX_CLIENTEDGE);
      break;
  }
  return w;
}

TItemContainer* TFormBBSWindow::ExtContainer() {
  if (!wnd_) return nullptr;  // loading: the controls are made with the window
  nextItemId_ = idBbsItemFirst;
  return this;
}

void TFormBBSWindow::SheetApplied() {
  if (!wnd_) return;
  ShowBasicFields();
  ShowExtPage();
  SelectPage(ExtPageShown);
}

void TFormBBSWindow::ShowBasicFields() {
  for (int i = 0; i < kEditCount; ++i) {
    EnableWindow(edits_[i], EditEnabled[i]);
    PlaceLabelAbove(labels_[i], edits_[i], EditLabels[i], FieldAbove(i));
  }
}

void TFormBBSWindow::ShowExtPage() {
  // The scroll range covers the items, and the scroll bar shows only when they do not fit; the
  // view starts at the top.
  SCROLLINFO si = {};
  si.cbSize = sizeof si;
  si.fMask = SIF_RANGE | SIF_PAGE | SIF_POS;
  RECT rc;
  GetClientRect(extCfgs_, &rc);
  si.nMin = 0;
  si.nMax = ItemList && ItemList->ContentHeight() > 0 ? ItemList->ContentHeight() - 1 : 0;
  si.nPage = static_cast<UINT>(rc.bottom);
  si.nPos = 0;
  SetScrollInfo(extCfgs_, SB_VERT, &si, TRUE);
  InvalidateRect(extCfgs_, nullptr, TRUE);
  const int tabs = static_cast<int>(SendMessageA(tabs_, TCM_GETITEMCOUNT, 0, 0));
  if (ExtPageShown && tabs < 2) {
    TCITEMA tab = {};
    tab.mask = TCIF_TEXT;
    tab.pszText = const_cast<char*>("拡張設定");
    SendMessageA(tabs_, TCM_INSERTITEMA, 1, reinterpret_cast<LPARAM>(&tab));
  } else if (!ExtPageShown && tabs >= 2) {
    SendMessageA(tabs_, TCM_DELETEITEM, 1, 0);
  }
}

void TFormBBSWindow::SelectPage(bool ext) {
  ext = ext && ExtPageShown;
  SendMessageA(tabs_, TCM_SETCURSEL, ext ? 1 : 0, 0);
  ShowWindow(ext ? basicPage_ : extPage_, SW_HIDE);
  ShowWindow(ext ? extPage_ : basicPage_, SW_SHOW);
}

bool TFormBBSWindow::OnCommand(int id, int code, HWND control) {
  auto it = itemWindows_.find(control);
  if (control && it != itemWindows_.end()) {
    it->second->OnCommand(control, code);
    return true;
  }
  if (id == idBbsLib && code == CBN_SELCHANGE) {
    LibIndex = ComboIndex(lib_);
    ReloadScriptDialog();
    return true;
  }
  return false;
}

LRESULT TFormBBSWindow::OnNotify(NMHDR* hdr) {
  if (hdr->hwndFrom == tabs_ && hdr->code == TCN_SELCHANGE)
    SelectPage(SendMessageA(tabs_, TCM_GETCURSEL, 0, 0) == 1);
  return 0;
}

HBRUSH TFormBBSWindow::OnControlColor(HWND control, HDC dc) {
  auto it = itemWindows_.find(control);
  if (it == itemWindows_.end()) return nullptr;
  char cls[16] = {};
  GetClassNameA(control, cls, sizeof cls);
  if (lstrcmpiA(cls, "Edit") == 0 && IsWindowEnabled(control)) return nullptr;
  // Choices and the group's frame on the group's colour; other items on the scroll box's.
  const bool inGroup = it->second->windows.size() > 1;
  const int color = inGroup ? COLOR_BTNHIGHLIGHT : COLOR_CAPTIONTEXT;
  SetBkColor(dc, GetSysColor(color));
  SetTextColor(dc, GetSysColor(COLOR_WINDOWTEXT));
  return inGroup ? radioBrush_ : extBrush_;
}

void TFormBBSWindow::ReadControls() {
  for (int i = 0; i < kEditCount; ++i) Edits[i] = WindowText(edits_[i]);
  LibIndex = ComboIndex(lib_);
  CharsetIndex = ComboIndex(charset_);
  CEdMaxIndex = ComboIndex(cedmax_);
  DoCruise = SendMessageA(doCruise_, BM_GETCHECK, 0, 0) == BST_CHECKED;
}

bool TFormBBSWindow::OnOk() {
  // A number edit that has the focus is put in order as when it is left.
  HWND focus = GetFocus();
  auto it = itemWindows_.find(focus);
  if (it != itemWindows_.end()) it->second->OnCommand(focus, EN_KILLFOCUS);
  ReadControls();
  return Confirm ? Confirm() : true;
}

void TFormBBSWindow::OnDestroy() {
  // The dialog's windows go now; the items keep their values for whoever reads them later.
  itemWindows_.clear();
  if (ItemList)
    for (size_t i = 0; i < ItemList->Count(); ++i) {
      auto* w = static_cast<ItemWindows*>((*ItemList)[i].Control.get());
      if (w) w->windows.clear();
    }
}

std::unique_ptr<TFormBBS> CreateBbsSettingsDialog(TBBS&, const std::string& pluginFolder, void* owner) {
  return std::make_unique<TFormBBSWindow>(pluginFolder, static_cast<HWND>(owner));
}
