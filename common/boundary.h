#pragma once
// The one catch-all of a boundary: hook and window procedures, COM methods,
// exports and thread entries must not let an exception through, and a fault
// swallowed there is the one a user reports, so every catch-all records what
// it caught before it falls back. Portable: it needs nothing of Windows and
// also builds natively.
//
//   } catch (...) {
//     return LogCaught("WindowExtender::GetParam", def_value);
//   }
#include <cstdint>

namespace vm {

// Where a process sends what its boundaries caught: the hook library as an
// event line to the control program, the programs into their event log.
// `where` names the boundary, `what` the exception's text ("unknown
// exception" for one that is no std::exception). A sink must not throw; a
// boundary inside the sink itself is only counted, never sent on again.
// Setting one gives back the one before.
using CaughtSink = void (*)(const char* where, const char* what) noexcept;
CaughtSink SetCaughtSink(CaughtSink sink) noexcept;

// Records the exception being handled (call it inside a catch block).
void LogCaught(const char* where) noexcept;

// The same, and hands back the boundary's neutral result.
template <typename T>
T LogCaught(const char* where, T neutral) noexcept {
  LogCaught(where);
  return neutral;
}

// How many exceptions the boundaries of this process caught so far.
std::uint64_t CaughtCount() noexcept;

}  // namespace vm
