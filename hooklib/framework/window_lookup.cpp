#include "hooklib/framework/window_lookup.h"

#include <vector>

#include "hooklib/framework/text_case.h"

namespace vm::framework {
namespace {

bool IdMatches(HWND wnd, ControlIds ids) {
  if (ids.size() == 0) return true;
  const int id = GetDlgCtrlID(wnd);
  for (int wanted : ids) {
    if (id == wanted) return true;
  }
  return false;
}

struct DescendantSearch {
  std::wstring_view class_name;
  ControlIds ids;
  HWND found = nullptr;
};

BOOL CALLBACK MatchDescendant(HWND wnd, LPARAM param) {
  auto* search = reinterpret_cast<DescendantSearch*>(param);
  if (HasClass(wnd, search->class_name) && IdMatches(wnd, search->ids)) {
    search->found = wnd;
    return FALSE;
  }
  return TRUE;
}

}  // namespace

bool HasClass(HWND wnd, std::wstring_view class_name) {
  return wnd != nullptr && EqualsIgnoreCase(WindowClassName(wnd), class_name);
}

HWND FindChildWindow(HWND parent, std::wstring_view class_name, ControlIds ids) {
  if (parent == nullptr) return nullptr;
  for (HWND child = GetWindow(parent, GW_CHILD); child != nullptr;
       child = GetWindow(child, GW_HWNDNEXT)) {
    if (HasClass(child, class_name) && IdMatches(child, ids)) return child;
  }
  return nullptr;
}

HWND FindDescendantWindow(HWND parent, std::wstring_view class_name, ControlIds ids) {
  if (parent == nullptr) return nullptr;
  DescendantSearch search{class_name, ids};
  EnumChildWindows(parent, MatchDescendant, reinterpret_cast<LPARAM>(&search));
  return search.found;
}

std::wstring WindowTextWithin(HWND wnd, UINT timeout_ms) {
  if (wnd == nullptr) return {};
  DWORD_PTR length = 0;
  if (!SendMessageTimeoutW(wnd, WM_GETTEXTLENGTH, 0, 0, SMTO_ABORTIFHUNG, timeout_ms, &length))
    return {};
  // A window may answer any length; a path or caption is never longer.
  constexpr DWORD_PTR kMaxText = 32767;
  if (length > kMaxText) length = kMaxText;
  std::vector<wchar_t> text(static_cast<std::size_t>(length) + 1, L'\0');
  DWORD_PTR copied = 0;
  if (!SendMessageTimeoutW(wnd, WM_GETTEXT, text.size(), reinterpret_cast<LPARAM>(text.data()),
                           SMTO_ABORTIFHUNG, timeout_ms, &copied))
    return {};
  if (copied > length) copied = length;
  return std::wstring(text.data(), static_cast<std::size_t>(copied));
}

bool SetWindowTextWithin(HWND wnd, const std::wstring& text, UINT timeout_ms) {
  if (wnd == nullptr) return false;
  DWORD_PTR result = 0;
  return SendMessageTimeoutW(wnd, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text.c_str()),
                             SMTO_ABORTIFHUNG, timeout_ms, &result) != 0;
}

bool IsShownWindow(HWND wnd) noexcept {
  return wnd != nullptr && IsWindow(wnd) && IsWindowVisible(wnd);
}

}  // namespace vm::framework
