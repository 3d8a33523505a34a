#pragma once
// What the message hook has to do for one message, decided from plain facts.
// The hook runs for every message every GUI thread retrieves, and for most of
// them it has nothing to do: the facts are cheap reads (no references, no
// locks, no DPI switch), and the hook takes references and acts only on what
// this plan names. Plain C++ without windows.h, so it is tested as a table.

namespace vm::hooklib {

struct MessageFacts {
  bool removed = false;              // the message leaves the queue (PM_REMOVE)
  bool negative_code = false;        // the hook code asks to pass the call on untouched
  bool service_message = false;      // the library's own service message
  bool unloading = false;            // the application is unloading
  bool messenger_thread = false;     // this thread is the messenger's client or server
  bool messenger_suspended = false;  // the messenger's thread waits to be resumed
  bool explorer = false;             // the host is explorer.exe
  bool dopusrt = false;              // the host is Directory Opus's dopusrt.exe
  // WM_QUIT, or the messenger client's last message to its old thread: the
  // thread is on its way out and must not be hooked again.
  bool thread_ending = false;
  // Stubs of ended threads wait to be freed, or this thread is not hooked
  // yet; read only in explorer.exe for a thread not ending.
  bool thread_hooks_pending = false;
  bool hotkey = false;            // WM_HOTKEY
  bool raw_input = false;         // WM_INPUT
  bool mouse_click = false;       // a client or non-client button message
  bool has_window = false;        // the message is for a window, not the thread
  bool filters = false;           // some message filter is registered
  bool dispatcher = false;        // the rule dispatcher is published
  bool get_message_only = false;  // windows are found from this hook alone
  // The window has an extender; read only for a removed message of a window
  // while the dispatcher is published.
  bool window_extended = false;
};

// The acts, in the order the hook carries them out.
struct MessageWork {
  bool service = false;           // carry out the service message
  bool reload_check = false;      // the application may come back
  bool resume_messenger = false;  // let the messenger's thread run
  bool hook_thread = false;       // hook this thread (and free retired stubs)
  bool alt_tab = false;           // forward an Alt+Tab hot key to the container
  bool window_candidate = false;  // offer the window to the rule dispatcher
  bool filters = false;           // run the registered message filters
  bool raw_input = false;         // recognise the product's hot keys
  bool dopus = false;             // Directory Opus's desktop double-click
  bool extender = false;          // the window's extender, or a click's rule window

  bool WindowWork() const noexcept {
    return window_candidate || filters || raw_input || dopus || extender;
  }
  bool Any() const noexcept {
    return service || reload_check || resume_messenger || hook_thread || alt_tab || WindowWork();
  }
  friend bool operator==(const MessageWork&, const MessageWork&) = default;
};

MessageWork PlanMessageWork(const MessageFacts& facts) noexcept;

}  // namespace vm::hooklib
