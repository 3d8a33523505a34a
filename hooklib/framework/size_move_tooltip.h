#pragma once
// The size/move tooltip a window extender shows for its parts: two caption
// lines (index 0 and 1), tracked beside the cursor while either is set, in
// the system's message font at the DPI of the cursor's monitor. It lives on
// the window's thread and goes when both captions are empty.
#include <windows.h>

#include <string>
#include <string_view>

namespace vm::framework {

class SizeMoveTooltip {
 public:
  SizeMoveTooltip() = default;
  ~SizeMoveTooltip() { Destroy(); }
  SizeMoveTooltip(const SizeMoveTooltip&) = delete;
  SizeMoveTooltip& operator=(const SizeMoveTooltip&) = delete;

  // `tool_wnd` is the extended window (the tool's id). Nothing happens when
  // the caption at `index` is already `caption`; an index other than 0 or 1
  // is ignored.
  void Show(HWND tool_wnd, int index, std::wstring_view caption) noexcept;
  void Destroy() noexcept;

  HWND Window() const noexcept { return tip_; }
  const std::wstring& Caption() const noexcept { return caption_; }

 private:
  void Refresh(HWND tool_wnd);
  void Create(HWND tool_wnd, int dpi);
  void MakeFont(int dpi);
  void Position(HWND tool_wnd);

  std::wstring captions_[2];
  std::wstring caption_;
  HWND tip_ = nullptr;
  HFONT font_ = nullptr;
  int font_height_ = 8;  // the message font's height before DPI scaling
  int font_dpi_ = 0;
};

}  // namespace vm::framework
