#pragma once
// The system facts the Explorer actions branch on, read through one place so
// that the branches of systems a test machine is not (Windows 11 band
// children, Vista and 7 frame patches, XP status bars) can be exercised on
// real windows by a test that names the system it wants.
#include "common/system_info.h"

namespace vm::actions {

// The process's version, or the one a test put in its place.
const SystemVersion& ActionOs() noexcept;

// A system made from version numbers alone, as a test names one.
SystemVersion MakeSystemVersion(std::uint32_t major, std::uint32_t minor, std::uint32_t build,
                                std::uint32_t ubr = 0) noexcept;

// Replaces the version the actions see until the scope ends (tests only;
// not thread-safe against running actions of other threads).
class ScopedActionOs {
 public:
  explicit ScopedActionOs(const SystemVersion& os) noexcept;
  ~ScopedActionOs();
  ScopedActionOs(const ScopedActionOs&) = delete;
  ScopedActionOs& operator=(const ScopedActionOs&) = delete;

 private:
  SystemVersion os_;
  const SystemVersion* previous_;
};

}  // namespace vm::actions
