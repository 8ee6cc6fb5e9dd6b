// Small helpers for the stand-in's windows and dialogs: dialogs from empty in-memory templates
// whose controls are made in pixels, one Japanese font for all of them.
#pragma once

#include <windows.h>

#include <string>

HFONT UiFont();

HWND AddControl(HWND parent, const char* cls, const char* text, DWORD style, int x, int y, int w, int h, int id = -1,
                DWORD exStyle = 0);
// A label and an edit field beside it; returns the edit.
HWND AddLabelledEdit(HWND parent, const char* label, const std::string& text, int x, int y, int labelWidth, int editWidth,
                     int id);

// A modal dialog; `proc` gets WM_INITDIALOG with `param` and lays itself out (SizeDialog).
INT_PTR ModalDialog(HWND owner, DLGPROC proc, LPARAM param);
// A child dialog (class "#32770") inside `parent`, at the given place.
HWND ChildDialog(HWND parent, int x, int y, int w, int h, DLGPROC proc, LPARAM param);
// Gives a dialog its caption and a client area of the given size, centred over its owner.
void SizeDialog(HWND dlg, const char* caption, int clientWidth, int clientHeight);

std::string TextOf(HWND wnd);
bool IsChecked(HWND dlg, int id);
void SetChecked(HWND dlg, int id, bool on);
