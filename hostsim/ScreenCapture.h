// Pictures of what is on the screen, for people to look at (make screenshots): a window's area
// as the screen shows it, written as a 24-bit BMP file.
#pragma once

#include <windows.h>

#include <string>

// The screen's pixels in `area` (screen coordinates), written to `path`. False when the file
// cannot be written.
bool CaptureScreenArea(const RECT& area, const std::string& path);
// A window with its frame, and any window it owns that lies over it (an open menu or list).
bool CaptureWindow(HWND wnd, const std::string& path);
