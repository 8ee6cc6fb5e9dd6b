// The global setup dialog's window (Tsetup). Its control identifiers are here for the tests that
// drive it as a user would.
#pragma once

#include <windows.h>

#include <functional>
#include <string>

#include "config/SettingsStore.h"
#include "dialogs/DialogWindow_win32.h"

class TQarn;

enum TsetupControl {
  idSetupTitle = 201, idSetupRel, idSetupLabel7, idSetupPerl, idSetupRefPerl, idSetupLabel8, idSetupRuby,
  idSetupRefRuby, idSetupLabel6, idSetupPluginFolder, idSetupRefer, idSetupLabel1, idSetupPort, idSetupEdMax,
  idSetupUseProxy, idSetupPanelProxy, idSetupUseIEProxy, idSetupProxySrvLabel, idSetupProxySrv,
  idSetupProxyPortLabel, idSetupProxyPort, idSetupLinkPerl, idSetupLinkRuby, idSetupLinkZODO,
  idSetupLoginWaitLabel, idSetupLoginWait, idSetupLoginWaitUnit, idSetupTimeLimitLabel, idSetupTimeLimit,
  idSetupTimeLimitUnit,
};

// Where the link labels lead.
extern const char* const kPerlAddress;
extern const char* const kRubyAddress;
extern const char* const kScriptsAddress;

// Opens a web address with the shell's "open" verb; tests put a recorder in its place.
extern std::function<void(const std::string& address)> OpenAddress;

class Tsetup : public TConfigDialog, private dialogs::TDialogWindow {
 public:
  Tsetup(TQarn& settings, HWND owner);
  int ShowModal() override;
  void ShowError(const std::string& text) override;

 private:
  void CreateControls() override;
  bool OnMessage(UINT msg, WPARAM wp, LPARAM lp, INT_PTR& result) override;
  bool OnCommand(int id, int code, HWND control) override;
  HBRUSH OnControlColor(HWND control, HDC dc) override;
  void OnPaint(HDC dc) override;
  bool OnOk() override;

  void UpdateProxyControls();
  void BrowseForCommand(HWND edit, const char* filter);
  void BrowseForFolder();
  static LRESULT CALLBACK EditProc(HWND wnd, UINT msg, WPARAM wp, LPARAM lp, UINT_PTR id, DWORD_PTR ref);

  TQarn& settings_;
  HWND owner_;
  HWND perl_ = nullptr, ruby_ = nullptr, folder_ = nullptr, port_ = nullptr, edmax_ = nullptr, useProxy_ = nullptr;
  HWND useIE_ = nullptr, proxySrv_ = nullptr, proxyPort_ = nullptr, title_ = nullptr, rel_ = nullptr;
  HWND loginWait_ = nullptr, timeLimit_ = nullptr;
  HWND links_[3] = {};
  HWND tips_ = nullptr;
};
