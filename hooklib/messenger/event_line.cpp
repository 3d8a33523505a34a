#include "hooklib/messenger/event_line.h"

#include <windows.h>

#include <atomic>
#include <string>

#include "common/boundary.h"
#include "common/control_program.h"
#include "common/text_conversion.h"
#include "hooklib/messenger/messenger_interfaces.h"
#include "hooklib/messenger/messenger_protocol.h"

namespace vm::hooklib {
namespace {

std::atomic<bool> g_event_log_enabled{false};

constexpr wchar_t kEventLoggerReceiver[] = L"EventLogger";
static_assert(static_cast<int>(control::ClientCommand::EventLogLine) == 75);

// What a boundary of the library caught goes to the control program's event
// log like any other line of the library: inside a host process there is no
// other place a user could find it.
void SendCaughtLine(const char* where, const char* what) noexcept {
  if (!g_event_log_enabled.load()) return;
  try {
    SendEventLine(L"[ERROR] caught at " + FromAnsi(where) + L": " + FromAnsi(what));
  } catch (...) {
    LogCaught("SendCaughtLine");
  }
}

// Installed with the library itself: whatever code of the library is loaded,
// its boundaries report through the line above.
const bool g_caught_sink_installed = (SetCaughtSink(&SendCaughtLine), true);

}  // namespace

void SetLibraryEventLogEnabled(bool enabled) noexcept { g_event_log_enabled.store(enabled); }
bool LibraryEventLogEnabled() noexcept { return g_event_log_enabled.load(); }

bool SendEventLine(std::wstring_view text) noexcept {
  if (!g_event_log_enabled.load()) return false;
  try {
    const Microsoft::WRL::ComPtr<IMessengerClient> client = CurrentMessengerClient();
    if (!client) return false;
    const std::wstring line =
        messenger::FormatEventLine(GetCurrentProcessId(), GetCurrentThreadId(), text);
    client->SendMessage(kEventLoggerReceiver,
                        static_cast<int>(control::ClientCommand::EventLogLine),
                        std::wstring_view(line), 0, nullptr, framework::siMain);
    return true;
  } catch (...) {
    return LogCaught("SendEventLine", false);
  }
}

}  // namespace vm::hooklib
