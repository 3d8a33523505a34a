/*
 * Decisions of the block-visibility action, computed from plain facts and the block-state bits so
 * that no window is touched here. DecideAttach sets kBlocking. DecidePositionChange and
 * RegionOutcome add kShowSuppressed or kEmptyRegion while blocking. DecideUnblock and
 * UnblockOnDetach read those bits back to decide what must be undone.
 */
#include "hooklib/actions/block_visibility_state.h"

namespace vm::actions {
namespace {
constexpr std::uint32_t kSwpShowWindow = 0x0040;
constexpr std::uint32_t kSwpHideWindow = 0x0080;
}  // namespace

AttachDecision DecideAttach(const AttachFacts& f) {
  AttachDecision d;
  d.compatibility_mode = f.compatibility_mode;
  if (f.need_blocking) {
    // Beside the container action the window is re-parented, and an empty
    // region would travel with it into the tab; a plain folder window on
    // older systems cannot be kept from showing otherwise.
    if (f.vista_or_later && f.has_foliant_action)
      d.compatibility_mode = false;
    else if (f.cabinet_window)
      d.compatibility_mode = true;
  }
  // A state of 0 or of only kBlocking means nothing was held back. So a window that is no longer
  // blocked loses its property, e.g. state 1 on a hidden window, with no timer started.
  const bool nothing_held = f.state == 0 || f.state == block_state::kBlocking;
  if (!f.need_blocking && (f.visible || nothing_held)) {
    d.remove_property = true;
    return d;
  }
  // Blocking, or leftover held-back bits, keeps or adds kBlocking and asks for the timer: e.g.
  // state 2 becomes 3. A visible window with state 0 or 1 that still needs blocking gets nothing.
  if (!f.visible || (f.state & (block_state::kShowSuppressed | block_state::kEmptyRegion)) != 0) {
    d.start_timer = true;
    d.new_state = f.state | block_state::kBlocking;
    d.store_state = true;
  }
  return d;
}

PositionDecision DecidePositionChange(const PositionChange& c, bool compatibility_mode,
                                      bool in_own_region_call) {
  PositionDecision d;
  d.flags = c.flags;
  d.new_state = c.state;
  // The action's own SetWindowRgn also produces a position change; it passes untouched so the
  // region call does not act on itself again.
  if ((c.state & block_state::kBlocking) == 0 || in_own_region_call) return d;
  d.act = true;
  if (compatibility_mode) {
    d.set_empty_region = true;
    return d;
  }
  // Dropping SWP_SHOWWINDOW keeps the window hidden: e.g. flags 0x0043 become 0x0003 and state 1
  // becomes 3. A hide clears kShowSuppressed, so an unblock will not show a window that was hidden
  // meanwhile.
  if (c.flags & kSwpShowWindow) {
    d.flags = c.flags & ~kSwpShowWindow;
    d.new_state |= block_state::kShowSuppressed;
    d.consumed = true;
  } else if (c.flags & kSwpHideWindow) {
    d.new_state &= ~block_state::kShowSuppressed;
  }
  return d;
}

std::uint32_t RegionOutcome(std::uint32_t state, bool region_set) {
  return region_set ? state | block_state::kEmptyRegion : state;
}

UnblockDecision DecideUnblock(std::uint32_t state, bool windows8_or_later) {
  UnblockDecision d;
  d.show = (state & block_state::kShowSuppressed) != 0;
  d.remove_region = (state & block_state::kEmptyRegion) != 0;
  // The control program hears of a removal only when a region was actually removed, and only on
  // Windows 8 or later.
  d.tell_control_program = d.remove_region && windows8_or_later;
  return d;
}

bool UnblockOnDetach(std::uint32_t state, bool window_exists, bool extender_recreated) {
  return window_exists && !extender_recreated &&
         (state & (block_state::kShowSuppressed | block_state::kEmptyRegion)) != 0;
}

std::vector<std::uint8_t> RegionRemovedBody(std::uint64_t window) {
  std::vector<std::uint8_t> body;
  auto put = [&body](std::uint32_t v) {
    // Each value goes out as four bytes, least significant first. The nine values make 36 bytes in
    // all.
    for (int i = 0; i < 4; ++i) body.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  };
  put(4);
  put(static_cast<std::uint32_t>(window));
  put(16);
  for (int i = 0; i < 4; ++i) put(0);
  put(4);
  put(1);
  return body;
}

SafetyAction DecideSafetyTick(const SafetyTick& t) {
  // With no flight or no container there is nothing to wait for. Otherwise a start is measured
  // from the request against the 20 s bound, and a posted request from its post against the 3 s
  // bound: posted 2999 ms ago keeps waiting, 3000 ms unblocks.
  if (!t.dock_in_flight || !t.container_alive) return SafetyAction::kUnblockNow;
  if (t.starting) {
    return t.waited_ms < kStartWaitBoundMs ? SafetyAction::kKeepWaiting : SafetyAction::kUnblockNow;
  }
  return t.posted_ms < kDockWaitBoundMs ? SafetyAction::kKeepWaiting : SafetyAction::kUnblockNow;
}

}  // namespace vm::actions
