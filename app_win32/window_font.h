// The window's font, "Tahoma" at height -11 for the 96-dpi design, and the scale of the design
// on the screen: the font's height by the screen's dpi over 96, positions and sizes by the
// measured text height of that font over the design's 13.
#pragma once

#include "app_win32/win32_api.h"

namespace win32 {

class WindowScale {
 public:
  WindowScale() = default;
  ~WindowScale();
  WindowScale(const WindowScale&) = delete;
  WindowScale& operator=(const WindowScale&) = delete;

  // Makes the font for `dpi` pixels per inch and measures it.
  void SetDpi(int dpi);
  HFONT font() const { return font_; }
  int dpi() const { return dpi_; }
  int text_height() const { return text_height_; }
  // A design length (pixels at 96 dpi) on this screen.
  int Px(int design) const { return MulDiv(design, text_height_, kDesignTextHeight); }
  // The width of `text` in the font.
  int TextWidth(const wchar_t* text) const;

  static constexpr int kDesignTextHeight = 13;

 private:
  HFONT font_ = nullptr;
  int dpi_ = 96;
  int text_height_ = kDesignTextHeight;
};

// The screen's pixels per inch (the primary screen's logical dpi).
int ScreenDpi();

}  // namespace win32
