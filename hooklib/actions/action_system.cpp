/*
 * Keeps an atomic pointer to a SystemVersion supplied by a test. ActionOs returns that version
 * when it is set and the process's real one otherwise. ScopedActionOs installs its own copy and
 * restores the previous pointer on destruction, so nested scopes unwind in reverse order.
 */
#include "hooklib/actions/action_system.h"

#include <atomic>

namespace vm::actions {
namespace {
std::atomic<const SystemVersion*> g_override{nullptr};
}  // namespace

const SystemVersion& ActionOs() noexcept {
  if (const SystemVersion* os = g_override.load(std::memory_order_acquire)) return *os;
  return Os();
}

SystemVersion MakeSystemVersion(std::uint32_t major, std::uint32_t minor, std::uint32_t build,
                                std::uint32_t ubr) noexcept {
  SystemVersion s;
  s.record.major = major;
  s.record.minor = minor;
  s.record.build = build;
  s.ubr = ubr;
  s.flags = ComputeVersionFlags(VersionNumbers{major, minor, build, ubr});
  return s;
}

ScopedActionOs::ScopedActionOs(const SystemVersion& os) noexcept
    : os_(os), previous_(g_override.exchange(&os_, std::memory_order_acq_rel)) {}

ScopedActionOs::~ScopedActionOs() { g_override.store(previous_, std::memory_order_release); }

}  // namespace vm::actions
