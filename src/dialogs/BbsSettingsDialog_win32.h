// The BBS settings dialog's window: TFormBBS on the screen. Its control identifiers are here for
// the tests that drive it as a user would.
#pragma once

#include <windows.h>

#include <map>

#include "dialogs/BbsSettingsForm.h"
#include "dialogs/DialogWindow_win32.h"

class TBBS;

enum TFormBBSControl {
  idBbsLabel1 = 101, idBbsLib, idBbsTabs, idBbsBasicPage, idBbsExtPage, idBbsExtCfgs,
  idBbsEditFirst = 110,   // URL, UPURL, HP, KEY, PARAM1, PARAM2, USER, PASS: 110 to 117
  idBbsLabelFirst = 120,  // their labels: 120 to 127
  idBbsGroupBox1 = 130, idBbsLabel2, idBbsCharset, idBbsDoCruise, idBbsLabel3, idBbsCEdMax,
  idBbsItemFirst = 1000,  // the extended settings' controls, in the order they are made
};

class TFormBBSWindow : public TFormBBS, private TItemContainer, private dialogs::TDialogWindow {
 public:
  TFormBBSWindow(std::string pluginFolder, HWND owner);
  ~TFormBBSWindow() override;

  int ShowModal() override;
  void ShowError(const std::string& text) override;

  // How long a script's "i" run may take before the dialog goes on without it.
  static unsigned ScriptTimeoutMs;

 protected:
  RunResult RunScriptAndWait(const std::string& directory, const std::string& commandLine) override;
  TItemContainer* ExtContainer() override;
  void SheetApplied() override;

 private:
  class ItemWindows;
  friend class ItemWindows;

  std::unique_ptr<TItemControl> CreateControl(TItem& item) override;
  void CreateControls() override;
  bool OnCommand(int id, int code, HWND control) override;
  LRESULT OnNotify(NMHDR* hdr) override;
  HBRUSH OnControlColor(HWND control, HDC dc) override;
  bool OnOk() override;
  void OnDestroy() override;

  void ShowBasicFields();
  void ShowExtPage();
  void SelectPage(bool ext);
  void ReadControls();

  HWND owner_;
  HWND lib_ = nullptr, tabs_ = nullptr, basicPage_ = nullptr, extPage_ = nullptr, extCfgs_ = nullptr;
  HWND edits_[kEditCount] = {}, labels_[kEditCount] = {};
  HWND charset_ = nullptr, doCruise_ = nullptr, cedmax_ = nullptr;
  std::map<HWND, ItemWindows*> itemWindows_;
  int nextItemId_ = idBbsItemFirst;
  HBRUSH extBrush_ = nullptr, radioBrush_ = nullptr;
};
