#include "hooklib/actions/dock_requests.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <vector>

#include "common/boundary.h"
#include "common/dock_trace.h"
#include "common/names.h"
#include "hooklib/app/library_thread.h"
#include "hooklib/app/pattern_library.h"
#include "hooklib/app/product_folder.h"
#include "hooklib/messenger/event_line.h"

namespace vm::actions {
namespace {

// One per module: constructed before any action can run, destroyed after the
// last one is gone, on whichever thread loads and unloads the module.
ModuleLock g_module_lock;

struct Flight {
  HWND window = nullptr;
  ULONGLONG began = 0;
  HWND main_window = nullptr;  // null while the program is being found or started
  bool starting = false;
  ULONGLONG posted = 0;  // when the request was posted to the program's main window
};

DWORD MsSince(ULONGLONG then) {
  return static_cast<DWORD>(std::min<ULONGLONG>(GetTickCount64() - then, 0xFFFFFFFFull));
}

// Guarded by the module lock.
std::vector<Flight> g_flights;
protocol::StartTimings g_timings;
std::atomic<int> g_running_starts{0};

std::vector<Flight>& Flights() { return g_flights; }

Flight* FindFlight(HWND window) {
  auto& flights = Flights();
  auto it = std::find_if(flights.begin(), flights.end(),
                         [window](const Flight& f) { return f.window == window; });
  return it == flights.end() ? nullptr : &*it;
}

void EraseFlight(HWND window) {
  std::erase_if(Flights(), [window](const Flight& f) { return f.window == window; });
}

bool PostDock(HWND main_window, HWND explorer_window) noexcept {
  const bool posted =
      PostMessageW(main_window, names::WM_TC_DOCKWINDOW, reinterpret_cast<WPARAM>(explorer_window),
                   static_cast<LPARAM>(names::DockLock::Vfo)) != FALSE;
  if (posted) NoteDockStep(DockStep::DockPosted, explorer_window);
  return posted;
}

struct StartJob {
  HWND window;
  std::wstring command_line;
  protocol::StartTimings timings;
};

DWORD WINAPI StartThread(void* arg) noexcept {
  std::unique_ptr<StartJob> job(static_cast<StartJob*>(arg));
  try {
    const protocol::StartResult started =
        protocol::FindOrStartContainer(job->command_line, job->timings);
    if (started.main_window != nullptr) NoteDockStep(DockStep::ContainerFound, job->window);
    ModuleLockScope lock;
    Flight* flight = FindFlight(job->window);
    // Detached meanwhile, or a newer request for the window took over.
    if (flight != nullptr && flight->starting) {
      if (started.main_window != nullptr && PostDock(started.main_window, job->window)) {
        flight->starting = false;
        flight->main_window = started.main_window;
        flight->posted = GetTickCount64();
      } else {
        // No container to be had: the window stays an ordinary one, and its
        // safety timer shows it at its next tick.
        EraseFlight(job->window);
      }
    }
  } catch (...) {
    LogCaught("StartThread");
  }
  g_running_starts.fetch_sub(1);
  return 0;
}

}  // namespace

ModuleLock& ActionModuleLock() noexcept { return g_module_lock; }

void BeginDock(HWND explorer_window, const std::wstring& command_line) noexcept {
  try {
    // The command line comes from the rule table, which any process of the
    // session may have written: only our container program, from the
    // folder our components vouch for, is started (explorer.exe would run
    // whatever it names). Checked before the module lock is taken.
    const std::wstring vouched = hooklib::ProcessPatternLibrary().VouchedFolder();
    const bool may_start = hooklib::StartsContainerFrom(command_line, vouched);
    ModuleLockScope lock;
    EraseFlight(explorer_window);
    const ULONGLONG now = GetTickCount64();
    if (HWND main_window = protocol::FindMainWindow()) {
      if (PostDock(main_window, explorer_window))
        Flights().push_back(Flight{explorer_window, now, main_window, false, now});
      return;
    }
    if (!may_start) {
      // The window stays an ordinary one; its safety timer shows it.
      hooklib::SendEventLine(L"container program refused: \"" + command_line + L"\" is not " +
                             names::kContainerExe + L" in the product folder \"" + vouched + L"\"");
      return;
    }
    NoteDockStep(DockStep::StartingContainer, explorer_window);
    auto job = std::make_unique<StartJob>(StartJob{explorer_window, command_line, g_timings});
    Flights().push_back(Flight{explorer_window, now, nullptr, true, 0});
    g_running_starts.fetch_add(1);
    if (hooklib::StartLibraryThread(&StartThread, job.get())) {
      job.release();
    } else {
      g_running_starts.fetch_sub(1);
      EraseFlight(explorer_window);
    }
  } catch (...) {
    LogCaught("BeginDock");
  }
}

void EndDock(HWND explorer_window) noexcept {
  try {
    ModuleLockScope lock;
    EraseFlight(explorer_window);
    protocol::RequestUndock(explorer_window);
  } catch (...) {
    LogCaught("EndDock");
  }
}

void DockAnswered(HWND explorer_window) noexcept {
  try {
    ModuleLockScope lock;
    EraseFlight(explorer_window);
  } catch (...) {
    LogCaught("DockAnswered");
  }
}

DockFlight DockFlightOf(HWND explorer_window) noexcept {
  DockFlight result;
  try {
    ModuleLockScope lock;
    if (const Flight* flight = FindFlight(explorer_window)) {
      result.in_flight = true;
      result.container_alive = flight->starting || IsWindow(flight->main_window);
      result.starting = flight->starting;
      result.waited_ms = MsSince(flight->began);
      result.posted_ms = flight->starting ? 0 : MsSince(flight->posted);
    }
  } catch (...) {
    LogCaught("DockFlightOf");
  }
  return result;
}

int RunningDockStarts() noexcept { return g_running_starts.load(); }

void SetDockStartTimings(const protocol::StartTimings& timings) noexcept {
  ModuleLockScope lock;
  g_timings = timings;
}

}  // namespace vm::actions
