/*
 * Move-only owners for Win32 handles. UniqueResource holds one value, and its Traits type supplies
 * the empty value, the validity test and the release call, so each alias differs only in how its
 * handle is freed. Moving hands the value over and leaves the source empty. Reset stores the new
 * value and then closes the old one, and the destructor resets. Copying is deleted, so two owners
 * cannot both close one handle through a copy.
 */
#pragma once
// Small RAII owners for the Win32 handles the deliverables hold.
#include <windows.h>

#include <utility>

namespace vm {

template <typename T, typename Traits>
class UniqueResource {
 public:
  UniqueResource() noexcept = default;
  explicit UniqueResource(T value) noexcept : value_(value) {}
  UniqueResource(const UniqueResource&) = delete;
  UniqueResource& operator=(const UniqueResource&) = delete;
  // The other object is left holding Traits::invalid(), so its destructor closes nothing.
  UniqueResource(UniqueResource&& other) noexcept : value_(other.release()) {}
  UniqueResource& operator=(UniqueResource&& other) noexcept {
    // reset closes the value this object held before, once the other's value is stored.
    if (this != &other) reset(other.release());
    return *this;
  }
  ~UniqueResource() { reset(); }

  T get() const noexcept { return value_; }
  // Tests with Traits::valid, so a kernel handle of null or INVALID_HANDLE_VALUE both read as
  // false.
  explicit operator bool() const noexcept { return Traits::valid(value_); }
  // Gives up ownership without closing; the caller must free the returned value.
  T release() noexcept { return std::exchange(value_, Traits::invalid()); }
  void reset(T value = Traits::invalid()) noexcept {
    // The new value is stored before the old one is closed, so close only ever sees the previous
    // value.
    T old = std::exchange(value_, value);
    if (Traits::valid(old)) Traits::close(old);
  }

 private:
  T value_ = Traits::invalid();
};

struct KernelHandleTraits {
  static HANDLE invalid() noexcept { return nullptr; }
  // Some calls fail with null and others with INVALID_HANDLE_VALUE; both count as empty. release
  // leaves null.
  static bool valid(HANDLE h) noexcept { return h != nullptr && h != INVALID_HANDLE_VALUE; }
  static void close(HANDLE h) noexcept { ::CloseHandle(h); }
};
using UniqueHandle = UniqueResource<HANDLE, KernelHandleTraits>;

struct MapViewTraits {
  static void* invalid() noexcept { return nullptr; }
  static bool valid(void* p) noexcept { return p != nullptr; }
  // Takes the base address returned by MapViewOfFile, not the mapping handle; the mapping is a
  // separate UniqueHandle.
  static void close(void* p) noexcept { ::UnmapViewOfFile(p); }
};
using UniqueMapView = UniqueResource<void*, MapViewTraits>;

struct HookTraits {
  static HHOOK invalid() noexcept { return nullptr; }
  static bool valid(HHOOK h) noexcept { return h != nullptr; }
  static void close(HHOOK h) noexcept { ::UnhookWindowsHookEx(h); }
};
using UniqueHook = UniqueResource<HHOOK, HookTraits>;

struct WinEventHookTraits {
  static HWINEVENTHOOK invalid() noexcept { return nullptr; }
  static bool valid(HWINEVENTHOOK h) noexcept { return h != nullptr; }
  static void close(HWINEVENTHOOK h) noexcept { ::UnhookWinEvent(h); }
};
using UniqueWinEventHook = UniqueResource<HWINEVENTHOOK, WinEventHookTraits>;

struct ModuleTraits {
  static HMODULE invalid() noexcept { return nullptr; }
  static bool valid(HMODULE h) noexcept { return h != nullptr; }
  static void close(HMODULE h) noexcept { ::FreeLibrary(h); }
};
using UniqueModule = UniqueResource<HMODULE, ModuleTraits>;

struct WindowTraits {
  static HWND invalid() noexcept { return nullptr; }
  static bool valid(HWND h) noexcept { return h != nullptr; }
  // DestroyWindow works only on the thread that created the window, so the owner must be reset on
  // that thread.
  static void close(HWND h) noexcept { ::DestroyWindow(h); }
};
using UniqueWindow = UniqueResource<HWND, WindowTraits>;

// Fonts, bitmaps, pens, regions: DeleteObject. An object selected into a
// device context must outlive that selection: declare the context after the
// objects it holds, so that it goes first.
template <typename T = HGDIOBJ>
struct GdiObjectTraits {
  static T invalid() noexcept { return nullptr; }
  static bool valid(T h) noexcept { return h != nullptr; }
  static void close(T h) noexcept { ::DeleteObject(h); }
};
using UniqueGdiObject = UniqueResource<HGDIOBJ, GdiObjectTraits<>>;
using UniqueFont = UniqueResource<HFONT, GdiObjectTraits<HFONT>>;
using UniqueBitmap = UniqueResource<HBITMAP, GdiObjectTraits<HBITMAP>>;
using UniquePen = UniqueResource<HPEN, GdiObjectTraits<HPEN>>;
using UniqueRegion = UniqueResource<HRGN, GdiObjectTraits<HRGN>>;

// A memory device context (CreateCompatibleDC).
struct MemoryDcTraits {
  static HDC invalid() noexcept { return nullptr; }
  static bool valid(HDC h) noexcept { return h != nullptr; }
  // Pairs with CreateCompatibleDC; a DC from GetDC must not go through here.
  static void close(HDC h) noexcept { ::DeleteDC(h); }
};
using UniqueMemoryDc = UniqueResource<HDC, MemoryDcTraits>;

// The screen's device context (GetDC of no window).
struct ScreenDcTraits {
  static HDC invalid() noexcept { return nullptr; }
  static bool valid(HDC h) noexcept { return h != nullptr; }
  // Pairs with GetDC(nullptr); DeleteDC would not release it.
  static void close(HDC h) noexcept { ::ReleaseDC(nullptr, h); }
};
using UniqueScreenDc = UniqueResource<HDC, ScreenDcTraits>;

struct IconTraits {
  static HICON invalid() noexcept { return nullptr; }
  static bool valid(HICON h) noexcept { return h != nullptr; }
  static void close(HICON h) noexcept { ::DestroyIcon(h); }
};
using UniqueIcon = UniqueResource<HICON, IconTraits>;

}  // namespace vm
