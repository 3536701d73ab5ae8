/*
 * Makes the window's Tahoma font for a given dpi and measures its height on the screen's device
 * context, which WindowScale::Px scales design lengths by; TextWidth and ScreenDpi also borrow the
 * screen's device context and release it before returning.
 */
#include "app_win32/window_font.h"

#include <cwchar>

namespace win32 {

WindowScale::~WindowScale() {
  if (font_) DeleteObject(font_);
}

void WindowScale::SetDpi(int dpi) {
  LOGFONTW lf{};
  // A negative height asks for the character height: 11 at 96 dpi, and 17 at 144 dpi (11 * 144 /
  // 96 = 16.5, rounded by MulDiv).
  lf.lfHeight = -MulDiv(11, dpi, 96);
  lf.lfCharSet = DEFAULT_CHARSET;
  lf.lfQuality = DEFAULT_QUALITY;
  wcscpy(lf.lfFaceName, L"Tahoma");
  HFONT font = CreateFontIndirectW(&lf);
  if (!font) font = static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT));
  // The previous font is released only once its replacement exists.
  if (font_) DeleteObject(font_);
  font_ = font;
  dpi_ = dpi;
  HDC dc = GetDC(nullptr);
  HGDIOBJ old = SelectObject(dc, font_);
  TEXTMETRICW tm{};
  GetTextMetricsW(dc, &tm);
  SelectObject(dc, old);
  ReleaseDC(nullptr, dc);
  // A failed measure keeps the design's 13, so Px stays one to one.
  text_height_ = tm.tmHeight > 0 ? tm.tmHeight : kDesignTextHeight;
}

int WindowScale::TextWidth(const wchar_t* text) const {
  HDC dc = GetDC(nullptr);
  HGDIOBJ old = SelectObject(dc, font_);
  SIZE size{};
  GetTextExtentPoint32W(dc, text, int(wcslen(text)), &size);
  SelectObject(dc, old);
  ReleaseDC(nullptr, dc);
  return size.cx;
}

int ScreenDpi() {
  HDC dc = GetDC(nullptr);
  const int dpi = GetDeviceCaps(dc, LOGPIXELSY);
  ReleaseDC(nullptr, dc);
  return dpi > 0 ? dpi : 96;
}

}  // namespace win32
