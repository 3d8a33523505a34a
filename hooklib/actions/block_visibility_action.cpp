/*
 * Keeps a window hidden while it attaches, and shows it again once that is over, recording its
 * progress in a window property. AttachWindow gathers facts about the window and lets DecideAttach
 * drop the property, store a new state or start the unblock timer. While the property blocks,
 * BeforeMessage handles each WM_WINDOWPOSCHANGING through DecidePositionChange: it either sets an
 * empty window region or rewrites the position flags. Unblock removes the property and, as
 * DecideUnblock says, shows the window or restores its region. It is reached from the timer, from
 * the unblock operation or on detach. ShowWasSuppressed is registered with the dispatcher so that
 * code there can read the same property.
 */
#include "hooklib/actions/block_visibility_action.h"

#include <string>

#include "common/boundary.h"
#include "common/shared_names.h"
#include "common/window_text.h"
#include "hooklib/actions/action_system.h"
#include "hooklib/actions/block_visibility_state.h"
#include "hooklib/actions/dock_requests.h"
#include "hooklib/app/rule_dispatcher.h"
#include "hooklib/app/window_props.h"
#include "hooklib/framework/class_registry.h"
#include "hooklib/framework/detach_kind.h"
#include "hooklib/framework/extender_timers.h"
#include "hooklib/messenger/messenger_interfaces.h"

namespace vm::actions {

using framework::ComPtr;

namespace {

// The property's name: the shared atom, or its text while the atom is missing.
const wchar_t* StateProp() noexcept {
  const ATOM atom = Names().block_visibility_state;
  // An atom of 0 means the shared atom is missing, and the property is then named by its text.
  return atom != 0 ? MAKEINTATOM(atom) : names::kBlockVisibilityStateAtom;
}

bool IsCabinetWindow(HWND wnd) noexcept { return HasWindowClass(wnd, names::kCabinetClass); }

void TellRegionRemoved(HWND wnd) noexcept {
  try {
    ComPtr<hooklib::IMessengerClient> client = hooklib::CurrentMessengerClient();
    if (!client) return;
    // The window handle travels as a 64-bit number in the message body.
    const std::vector<std::uint8_t> body =
        RegionRemovedBody(static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(wnd)));
    // Any exception is caught below, because this function is noexcept and is called from noexcept
    // code.
    client->SendMessage(L"", kRegionRemovedCommand,
                        std::string_view(reinterpret_cast<const char*>(body.data()), body.size()),
                        0, nullptr, framework::siMain);
  } catch (...) {
    LogCaught("TellRegionRemoved");
  }
}

}  // namespace

std::uint32_t BlockState(HWND wnd) noexcept {
  // The state lives in the property's handle value; a missing property reads as 0.
  return static_cast<std::uint32_t>(
      reinterpret_cast<std::uintptr_t>(hooklib::GetWindowPropEx(wnd, StateProp())));
}

void StoreBlockState(HWND wnd, std::uint32_t state) noexcept {
  hooklib::SetWindowPropEx(wnd, StateProp(),
                           reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(state)));
}

void RemoveBlockState(HWND wnd) noexcept { hooklib::RemoveWindowPropEx(wnd, StateProp()); }

bool ShowWasSuppressed(HWND wnd) noexcept {
  return (BlockState(wnd) & block_state::kShowSuppressed) != 0;
}

const framework::ItemClass* BlockVisibilityActionClass() noexcept {
  return &framework::ItemClassOf<BlockVisibilityAction>();
}

const framework::ItemClass* BlockVisibilityAction::ClassReference() const noexcept {
  return BlockVisibilityActionClass();
}

void BlockVisibilityAction::SetParam(std::wstring_view name, const framework::Variant& value) {
  if (name == L"blocking") {
    // Only "blocking" and "compatibility_mode" are handled here; every other name goes to the base
    // class.
    need_blocking_ = framework::VariantToBool(value);
  } else if (name == L"compatibility_mode") {
    compatibility_mode_ = framework::VariantToBool(value);
  } else {
    MessageHandlerAction::SetParam(name, value);
  }
}

void BlockVisibilityAction::InitOperations() {
  // This is the action's only operation, and it is also made the current one.
  AddOperation(kUnblockVisibilityOperation);
  SetCurrentOperation(kUnblockVisibilityOperation, nullptr);
}

bool BlockVisibilityAction::UnblockTimerRunning() const noexcept {
  return unblock_timer_ != nullptr && unblock_timer_->Enabled();
}

void BlockVisibilityAction::AttachWindow() noexcept {
  MessageHandlerAction::AttachWindow();
  try {
    ComPtr<framework::IWindowHandler> handler = WindowHandler();
    const HWND wnd = handler ? handler->GetWnd() : nullptr;
    if (wnd == nullptr) return;
    // The window is remembered so that the timer and DetachWindow can act on it without the
    // handler.
    attached_wnd_ = wnd;
    AttachFacts facts;
    facts.state = BlockState(wnd);
    facts.visible = IsWindowVisible(wnd) != FALSE;
    facts.need_blocking = need_blocking_;
    facts.compatibility_mode = compatibility_mode_;
    // The Foliant-action and cabinet facts are gathered only when blocking is wanted; otherwise
    // they keep their defaults.
    if (need_blocking_) {
      if (ComPtr<framework::IActions> actions = PartOwner() ? PartOwner()->GetActions() : nullptr)
        facts.has_foliant_action =
            actions->GetItems(framework::Variant{std::wstring(L"Foliant")}).Get() != nullptr;
      facts.cabinet_window = IsCabinetWindow(wnd);
    }
    facts.vista_or_later = ActionOs().flags.vista_or_later;
    const AttachDecision d = DecideAttach(facts);
    // The decision may change the mode, which BeforeMessage uses later.
    compatibility_mode_ = d.compatibility_mode;
    if (d.remove_property) {
      RemoveBlockState(wnd);
      return;
    }
    if (d.start_timer) {
      // The timer is created once and reused by later attaches.
      if (unblock_timer_ == nullptr) unblock_timer_ = handler->CreateNewTimer();
      if (unblock_timer_ != nullptr) {
        unblock_timer_->SetInterval(kUnblockDelayMs);
        // The callback captures this; DetachWindow clears it before dropping the timer.
        unblock_timer_->SetCallback([this] { OnUnblockTimer(); });
        unblock_timer_->SetEnabled(true);
      }
    }
    if (d.store_state) StoreBlockState(wnd, d.new_state);
  } catch (...) {
    LogCaught("BlockVisibilityAction::AttachWindow");
  }
}

void BlockVisibilityAction::OnUnblockTimer() noexcept {
  const HWND wnd = attached_wnd_;
  // A window that is gone or already unblocked by other code needs no timer.
  if (wnd == nullptr || (BlockState(wnd) & block_state::kBlocking) == 0) {
    StopTimer();
    return;
  }
  // Shown now, a window whose dock is on its way would flash up as an
  // ordinary window just before it becomes a tab: wait for the container
  // (bounded), unless the container is gone.
  const DockFlight flight = DockFlightOf(wnd);
  SafetyTick tick;
  tick.dock_in_flight = flight.in_flight;
  tick.container_alive = flight.container_alive;
  tick.starting = flight.starting;
  tick.waited_ms = flight.waited_ms;
  tick.posted_ms = flight.posted_ms;
  // Waiting leaves the timer enabled, so this runs again after kUnblockDelayMs.
  if (DecideSafetyTick(tick) == SafetyAction::kKeepWaiting) return;
  StopTimer();
  Unblock(wnd);
}

void BlockVisibilityAction::StopTimer() noexcept {
  if (unblock_timer_ != nullptr) unblock_timer_->SetEnabled(false);
}

bool BlockVisibilityAction::ApplyOperation(std::wstring_view operation_name, framework::IAgent*) {
  if (operation_name != kUnblockVisibilityOperation) return false;
  StopTimer();
  if (HWND wnd = Wnd()) Unblock(wnd);
  // Reported false: an unblock never changes the current operation, tells
  // no observer and writes no log line.
  return false;
}

void BlockVisibilityAction::Unblock(HWND wnd) noexcept {
  const std::uint32_t state = BlockState(wnd);
  // The property goes first, so the position change SetWindowPos causes is judged with no block
  // state.
  RemoveBlockState(wnd);
  const UnblockDecision d = DecideUnblock(state, ActionOs().flags.windows8_or_later);
  if (d.show) {
    SetWindowPos(wnd, nullptr, 0, 0, 0, 0, kUnblockShowFlags);
  }
  if (d.remove_region) {
    // A null region gives the window its whole area back, and TRUE redraws it.
    SetWindowRgn(wnd, nullptr, TRUE);
    if (d.tell_control_program) TellRegionRemoved(wnd);
  }
}

void BlockVisibilityAction::DetachWindow() noexcept {
  try {
    StopTimer();
    // The callback is cleared so the timer cannot call back into a detached action.
    if (unblock_timer_ != nullptr) unblock_timer_->SetCallback(nullptr);
    unblock_timer_ = nullptr;
    const HWND wnd = attached_wnd_;
    // A window whose unblock has not run would stay hidden for good once no
    // extender is left to run it; a re-created extender takes the state over.
    // A window on its way out is not shown any more (it would flash).
    const bool stays = IsWindow(wnd) != FALSE && !framework::DetachForDyingWindow();
    if (wnd != nullptr &&
        UnblockOnDetach(BlockState(wnd), stays, framework::DetachRecreatesExtender())) {
      Unblock(wnd);
    }
    attached_wnd_ = nullptr;
  } catch (...) {
    LogCaught("BlockVisibilityAction::DetachWindow");
  }
  // The base class detaches last and outside the try, so it runs even when the clean-up above
  // threw.
  MessageHandlerAction::DetachWindow();
}

bool BlockVisibilityAction::BeforeMessage(framework::Message& message) noexcept {
  bool result = MessageHandlerAction::BeforeMessage(message);
  // Only position changes carrying a WINDOWPOS are looked at; every other message keeps the base
  // result.
  if (message.Msg != WM_WINDOWPOSCHANGING || message.LParam == 0) return result;
  try {
    const HWND wnd = attached_wnd_;
    if (wnd == nullptr) return result;
    auto* pos = reinterpret_cast<WINDOWPOS*>(message.LParam);
    const std::uint32_t state = BlockState(wnd);
    const PositionDecision d =
        DecidePositionChange(PositionChange{state, static_cast<std::uint32_t>(pos->flags)},
                             compatibility_mode_, set_window_rgn_called_);
    if (!d.act) return result;
    std::uint32_t new_state = d.new_state;
    if (d.set_empty_region) {
      // An empty region makes the window draw nothing while it still counts as shown.
      HRGN region = CreateRectRgn(0, 0, 0, 0);
      bool set = false;
      if (region != nullptr) {
        // SetWindowRgn can send a position change back through this handler, and the flag lets
        // DecidePositionChange recognise that nested message.
        set_window_rgn_called_ = true;
        set = SetWindowRgn(wnd, region, FALSE) != 0;  // the window owns the region now
        set_window_rgn_called_ = false;
        // On failure the region still belongs to this code and is deleted here.
        if (!set) DeleteObject(region);
      }
      new_state = RegionOutcome(new_state, set);
    } else {
      // Without a region, the decision's flags replace the window's own, and a consumed change is
      // reported as handled.
      pos->flags = static_cast<UINT>(d.flags);
      if (d.consumed) result = true;
    }
    // The new state is stored in both branches.
    StoreBlockState(wnd, new_state);
  } catch (...) {
    LogCaught("BlockVisibilityAction::BeforeMessage");
  }
  return result;
}

namespace {
// The dispatcher asks this while the module is loaded.
struct VisibilityCheckRegistration {
  VisibilityCheckRegistration() noexcept {
    hooklib::RegisterVisibilityCallback(&ShowWasSuppressed);
  }
  ~VisibilityCheckRegistration() { hooklib::UnregisterVisibilityCallback(&ShowWasSuppressed); }
};
// A static object registers the check when the module loads and unregisters it when the module
// unloads.
const VisibilityCheckRegistration g_visibility_check;
}  // namespace

}  // namespace vm::actions
