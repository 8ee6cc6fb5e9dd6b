/*
 * Copies the screen's pixels inside a rectangle into a 24-bit DIB section and writes them out as a
 * BMP file. CaptureWindow first widens a window's rectangle by its visible owned pop-ups, menus
 * and drop-down lists, then clips it to the primary screen and hands it to CaptureScreenArea. The
 * pixels are read from the screen as displayed, so whatever lies over the area is captured too.
 */
#include "ScreenCapture.h"

#include <cstdio>
#include <vector>

bool CaptureScreenArea(const RECT& area, const std::string& path) {
  const int w = area.right - area.left, h = area.bottom - area.top;
  if (w <= 0 || h <= 0) return false;
  HDC screen = GetDC(nullptr);
  HDC mem = CreateCompatibleDC(screen);
  BITMAPINFO bi = {};
  bi.bmiHeader.biSize = sizeof bi.bmiHeader;
  bi.bmiHeader.biWidth = w;
  bi.bmiHeader.biHeight = h;  // bottom-up, as BMP files store rows
  bi.bmiHeader.biPlanes = 1;
  bi.bmiHeader.biBitCount = 24;
  bi.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  HBITMAP bmp = CreateDIBSection(screen, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
  HGDIOBJ old = SelectObject(mem, bmp);
  BitBlt(mem, 0, 0, w, h, screen, area.left, area.top, SRCCOPY);
  // GDI may batch the BitBlt; flushing makes sure the pixels are in `bits` before they are written
  // to the file.
  GdiFlush();
  // BMP rows are padded to four bytes: a width of 101 gives 303 bytes, rounded up to 304.
  const DWORD stride = ((w * 3) + 3) & ~3u;
  const DWORD size = stride * h;
  BITMAPFILEHEADER fh = {};
  fh.bfType = 0x4D42;  // "BM"
  // A 24-bit BI_RGB bitmap has no colour table, so the pixels follow the info header directly.
  fh.bfOffBits = sizeof fh + sizeof bi.bmiHeader;
  fh.bfSize = fh.bfOffBits + size;
  bool ok = false;
  if (FILE* f = std::fopen(path.c_str(), "wb")) {
    ok = std::fwrite(&fh, sizeof fh, 1, f) == 1 && std::fwrite(&bi.bmiHeader, sizeof bi.bmiHeader, 1, f) == 1 &&
         std::fwrite(bits, 1, size, f) == size;
    ok = std::fclose(f) == 0 && ok;
  }
  SelectObject(mem, old);
  DeleteObject(bmp);
  DeleteDC(mem);
  ReleaseDC(nullptr, screen);
  return ok;
}

namespace {

struct Owned {
  HWND owner;
  RECT area;
};

BOOL CALLBACK AddOwnedPopup(HWND w, LPARAM lp) {
  auto* o = reinterpret_cast<Owned*>(lp);
  if (w == o->owner || !IsWindowVisible(w)) return TRUE;
  char cls[32] = {};
  GetClassNameA(w, cls, sizeof cls);
  // Menus and drop-down lists are top-level windows of their own classes.
  if (GetWindow(w, GW_OWNER) != o->owner && std::string(cls) != "#32768" && std::string(cls) != "ComboLBox")
    return TRUE;
  RECT r;
  GetWindowRect(w, &r);
  // The area grows to the bounding rectangle, so screen between the window and a pop-up is
  // captured as well.
  UnionRect(&o->area, &o->area, &r);
  return TRUE;
}

}  // namespace

bool CaptureWindow(HWND wnd, const std::string& path) {
  Owned o{wnd, {}};
  GetWindowRect(wnd, &o.area);
  EnumWindows(AddOwnedPopup, reinterpret_cast<LPARAM>(&o));
  RECT screen = {0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
  // If the area lies wholly off the screen, the rectangle becomes empty and CaptureScreenArea
  // returns false without writing a file.
  IntersectRect(&o.area, &o.area, &screen);
  return CaptureScreenArea(o.area, path);
}
