/*
 * Keeps an action's list of operations, which one is current and which comes next, plus its hover
 * effect, popup menu, saved window rectangle and event-log lines. InitInstance builds the
 * operations and the publisher, and Init binds the action to its owner. ExecuteOperation applies
 * an operation, records its name and context, writes a log line, moves current and next, and
 * publishes. A hover effect is applied without being recorded, and removing it re-executes the
 * last recorded operation. MessageHandlerAction also publishes again when the service message
 * names this object.
 */
#include "hooklib/framework/action.h"

#include <exception>
#include <new>

#include "common/boundary.h"
#include "common/shared_names.h"
#include "common/text_conversion.h"
#include "hooklib/core/library_state.h"
#include "hooklib/framework/action_rules.h"
#include "hooklib/framework/operation.h"
#include "hooklib/framework/param_text.h"
#include "hooklib/framework/text_case.h"
#include "hooklib/messenger/event_line.h"

namespace vm::framework {
namespace {

bool ContextFlag(IAgent* context, std::wstring_view name) noexcept {
  // A null context counts as the flag being unset, so callers may pass the context they were given
  // unchecked.
  if (context == nullptr) return false;
  return VariantToBool(context->GetContextParam(name, Variant{false}), false);
}

// The one IUnknown of an object, for comparing references that may come
// through different interfaces.
ComPtr<IUnknown> IdentityOf(IUnknown* object) noexcept {
  ComPtr<IUnknown> identity;
  // A failed query leaves the pointer empty, so two objects that both lack an identity would
  // compare equal.
  if (object != nullptr) object->QueryInterface(IID_PPV_ARGS(&identity));
  return identity;
}

std::wstring ExceptionText(std::exception_ptr error) {
  try {
    // The exception is rethrown so its type can be inspected; anything not derived from
    // std::exception yields whatever text LogCaught returns.
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    const char* what = e.what();
    return FromAnsi(what != nullptr ? std::string_view(what) : std::string_view());
  } catch (...) {
    return LogCaught("ExceptionText", L"unknown exception");
  }
}

}  // namespace

// ---- Construction ------------------------------------------------------------------

void Action::InitInstance() {
  // By default, a log line is written only for operations that succeed.
  logging_policy_ = lpSuccessfulOnly;
  operations_ = MakeCom<Operations>();
  if (!operations_) throw std::bad_alloc();
  // InitOperations needs operations_ to exist; if it picks a current operation, that operation's
  // name becomes the last applied one.
  InitOperations();
  if (current_) last_applied_operation_name_ = current_->GetName();
  ComPtr<Publisher> publisher = MakeCom<Publisher>();
  if (!publisher) throw std::bad_alloc();
  publisher_ = publisher;
}

void Action::SetParam(std::wstring_view name, const Variant& value) {
  if (name != L"localized_params") {
    AbstractSlave::SetParam(name, value);
    return;
  }
  // The value is hex text that decodes to wide characters; the parsed pairs are converted from
  // ANSI and replace any earlier list.
  const std::wstring hex = VariantToString(value);
  std::vector<std::pair<std::wstring, std::wstring>> pairs;
  for (const LocalizedPair& pair : ParseLocalizedPairs(HexToBytes<wchar_t>(hex))) {
    pairs.emplace_back(FromAnsi(pair.first), FromAnsi(pair.second));
  }
  localized_params_ = std::move(pairs);
  for (int i = 0; i < operations_->Count(); ++i) {
    ComPtr<IOperation> op = operations_->GetItems(Variant{static_cast<std::int32_t>(i)});
    if (!op) continue;
    // For an operation named "Close", the key is "Close_Caption"; the first case-insensitive match
    // supplies the caption.
    const std::wstring key = op->GetName() + L"_Caption";
    for (const auto& [k, v] : localized_params_) {
      if (EqualsIgnoreCase(k, key)) {
        op->SetCaption(v);
        break;
      }
    }
  }
}

ComPtr<IOperation> Action::AddOperation(std::wstring_view name, std::wstring_view caption) {
  ComPtr<Operation> op = MakeCom<Operation>(name);
  if (!op) throw std::bad_alloc();
  op->SetCaption(caption);
  return operations_->Add(op.Get());
}

// ---- Life cycle ------------------------------------------------------------------

void Action::Init(IItem* owner) noexcept {
  ComPtr<IWindowPartOwner> part_owner;
  if (owner != nullptr) owner->QueryInterface(IID_PPV_ARGS(&part_owner));
  part_owner_ = part_owner;
  // owner_ is set only when the owner exposes IWindowPartOwner; otherwise both owner fields stay
  // empty.
  owner_ = part_owner ? ComPtr<IItem>(static_cast<IItem*>(part_owner.Get())) : nullptr;
  if (publisher_) publisher_->Init(static_cast<IItem*>(static_cast<IAction*>(this)));
}

void Action::Done() noexcept {
  if (publisher_) publisher_->Done();
  last_applied_context_.Reset();
  part_owner_.Reset();
  owner_.Reset();
}

void Action::DetachWindow() noexcept {
  try {
    ClosePopupMenu();
  } catch (...) {
    LogCaught("Action::DetachWindow");
  }
  attached_ = false;
}

void Action::ShowPopupMenu(UIContext, IAgent* context) {
  const std::wstring text = GetMenuStructure(mkCaptionButton, context);
  if (text.empty()) return;
  ComPtr<IWindowHandler> handler = WindowHandler();
  // The menu needs the handler's service window as its parent, so without one nothing is shown.
  if (!handler || handler->GetServiceWnd() == nullptr) return;
  HWND wnd = handler->GetWnd();
  if (handler->IsMetroFrame()) {
    // Tells the frame a menu of ours is about to open over it.
    DWORD_PTR ignored = 0;
    SendMessageTimeoutW(wnd, kMetroFrameMenuMessage, 0, 0, SMTO_ABORTIFHUNG, 1000, &ignored);
  }
  auto click = [this](const std::wstring& name, int tag) {
    // The click handler holds a reference on the action because the command may release the last
    // outside one.
    ComPtr<IAction> keep(static_cast<IAction*>(this));  // the command may close us
    ExecuteMenuCommand(name, extended_ui_context_.Get(), static_cast<MenuKind>(tag));
  };
  popup_menu_ = std::make_unique<PopupMenu>(handler->GetServiceWnd(), ParseMenuStructure(text),
                                            mkCaptionButton, click, hooklib::LibraryModule());
  // For console windows the menu is built but never shown at the cursor.
  if (!handler->IsConsole()) {
    POINT at{};
    GetCursorPos(&at);
    popup_menu_->Show(at, wnd);
  }
}

ComPtr<IWindowHandler> Action::WindowHandler() const noexcept {
  return part_owner_ ? part_owner_->GetWindowHandler() : nullptr;
}

HWND Action::Wnd() const noexcept {
  ComPtr<IWindowHandler> handler = WindowHandler();
  return handler ? handler->GetWnd() : nullptr;
}

void Action::Publish() noexcept {
  if (publisher_) publisher_->OnUpdate();
}

// ---- Operations ------------------------------------------------------------------

void Action::SetEnabled(bool new_value) noexcept {
  // disabled_ holds the inverse of the enabled state; publishing happens only when the state
  // actually changes.
  if (disabled_ == !new_value) return;
  disabled_ = !new_value;
  Publish();
}

// The base action succeeds without doing anything; subclasses supply the real work.
bool Action::ApplyOperation(std::wstring_view, IAgent*) { return true; }

void Action::SetCurrentOperation(std::wstring_view operation_name, IAgent* context) {
  current_.Reset();
  next_.Reset();
  const int at = operations_->IndexByKey(operation_name);
  const int next = NextOperationPosition(at, operations_->Count());
  // When no next position exists, current_ and next_ both stay empty and no operation info is
  // updated.
  if (next < 0) return;
  current_ = operations_->GetItems(Variant{static_cast<std::int32_t>(at)});
  next_ = operations_->GetItems(Variant{static_cast<std::int32_t>(next)});
  UpdateOperationInfo(current_.Get(), context);
}

bool Action::ExecuteOperation(std::wstring_view operation_name, IAgent* context) noexcept {
  // A publisher observer or a log line may let go of the last outside
  // reference to this action.
  ComPtr<IAction> self(this);
  try {
    // A disabled action runs only when the context sets "ignore_enabled_state".
    if (!IsEnabled() && !ContextFlag(context, L"ignore_enabled_state")) return false;
    ComPtr<IOperation> op = operations_->GetItems(Variant{std::wstring(operation_name)});
    ComPtr<IAgent> effective(context);
    if (op) {
      if (ComPtr<IAgent> last = op->GetLastContext()) {
        // The operation's remembered context replaces the given one when no context was passed or
        // the given one is marked "overridable_context".
        if (context == nullptr || ContextFlag(context, L"overridable_context")) effective = last;
      }
    }
    bool result = true;
    // While a hover effect is in place the operation is not applied: result stays true, yet the
    // operation is still recorded, logged and published.
    if (hover_operation_name_.empty()) {
      try {
        result = ApplyOperation(operation_name, effective.Get());
      } catch (...) {
        LogCaught("Action::ExecuteOperation");
        result = false;
        const std::wstring message = ExceptionText(std::current_exception());
        // A failure line carrying the exception text is written regardless of the logging policy.
        WriteActionLog(operation_name, effective.Get(), &message);
      }
    }
    last_applied_operation_name_.assign(operation_name);
    last_applied_context_ = effective;
    // For example, under lpSuccessfulOnly a failed run writes no second line, while under
    // lpLogAnyway it writes one.
    if (logging_policy_ != lpSkipAnyway && (result || logging_policy_ == lpLogAnyway))
      WriteActionLog(operation_name, effective.Get());
    if (result) {
      // Transient contexts are not remembered; otherwise the operation keeps its context and
      // becomes the current one.
      if (op && !ContextFlag(effective.Get(), L"transient")) {
        op->SetLastContext(effective.Get());
        SetCurrentOperation(operation_name, op->GetLastContext().Get());
      }
      Publish();
    }
    return result;
  } catch (...) {
    return LogCaught("Action::ExecuteOperation", false);
  }
}

bool Action::ExecuteNextOperation(IAgent* context) noexcept {
  ComPtr<IOperation> next = next_;
  // With no next operation there is nothing to do, and that counts as success.
  if (!next) return true;
  return ExecuteOperation(next->GetName(), context);
}

std::wstring Action::GetLastAppliedOperationName() noexcept {
  try {
    return last_applied_operation_name_;
  } catch (...) {
    LogCaught("Action::GetLastAppliedOperationName");
    return {};
  }
}

std::wstring Action::GetHoverOperationName() noexcept {
  try {
    return hover_operation_name_;
  } catch (...) {
    LogCaught("Action::GetHoverOperationName");
    return {};
  }
}

bool Action::ApplyHoverEffect(std::wstring_view operation_name, IAgent* context) noexcept {
  ComPtr<IAction> self(this);
  try {
    // The hover name is cleared before applying so that a failed attempt leaves no hover in place;
    // the last applied name and context are left untouched.
    hover_operation_name_.clear();
    const bool result = ApplyOperation(operation_name, context);
    if (result) {
      hover_in_effect_ = true;
      // Once the name is set, later ExecuteOperation calls only record and log, until
      // RemoveHoverEffect clears it.
      hover_operation_name_.assign(operation_name);
      WriteActionLog(operation_name, context);
      Publish();
    }
    return result;
  } catch (...) {
    return LogCaught("Action::ApplyHoverEffect", false);
  }
}

bool Action::RemoveHoverEffect(IAgent*) noexcept {
  ComPtr<IAction> self(this);
  try {
    if (!hover_in_effect_) return false;
    // The name is cleared first so that the ExecuteOperation below applies the operation for real.
    hover_operation_name_.clear();
    // Without a current operation, hover_in_effect_ stays set.
    if (!current_) return false;
    const std::wstring name = last_applied_operation_name_;
    ComPtr<IAgent> last = last_applied_context_;
    // Copies are taken because ExecuteOperation overwrites the last applied name and context.
    const bool result = ExecuteOperation(name, last.Get());
    hover_in_effect_ = false;
    Publish();
    return result;
  } catch (...) {
    return LogCaught("Action::RemoveHoverEffect", false);
  }
}

// ---- Menus and extended UI ------------------------------------------------------------------

bool Action::ExecuteMenuCommand(std::wstring_view, IAgent* context, MenuKind menu_kind) noexcept {
  try {
    const wchar_t* kind = menu_kind == mkOptions         ? L"WindowMenuOptions"
                          : menu_kind == mkCaptionButton ? L"CaptionButtonContextMenu"
                                                         : L"WindowMenu";
    // The next WriteActionLog uses this path once, instead of deriving one from the context; the
    // command itself always reports false.
    context_full_name_ = ContextPath(context) + L"." + kind;
  } catch (...) {
    LogCaught("Action::ExecuteMenuCommand");
  }
  return false;
}

bool Action::HasExtendedUI(UIContext ui_context, IAgent* context) noexcept {
  // Only caption-button and hotkey contexts offer extended UI, and only when a caption-button menu
  // exists.
  if (ui_context == ucCaptionButton || ui_context == ucHotkey)
    return HasMenuOfKind(mkCaptionButton, context);
  return false;
}

void Action::ShowExtendedUI(UIContext ui_context, IAgent* context) noexcept {
  if (!IsEnabled()) return;
  try {
    ClosePopupMenu();
    if (HasExtendedUI(ui_context, context)) {
      // The click handler reads this context when a menu command is chosen.
      extended_ui_context_ = context;
      ShowPopupMenu(ui_context, context);
    }
  } catch (...) {
    LogCaught("Action::ShowExtendedUI");
  }
}

void Action::CloseExtendedUI() noexcept {
  try {
    ClosePopupMenu();
  } catch (...) {
    LogCaught("Action::CloseExtendedUI");
  }
  extended_ui_context_.Reset();
}

// ---- Window rectangle ------------------------------------------------------------------

void Action::SaveWindowRect() {
  HWND wnd = Wnd();
  // A rectangle counts as stored only when the window exists and GetWindowRect succeeds.
  have_stored_pos_ = wnd != nullptr && GetWindowRect(wnd, &stored_win_pos_) != FALSE;
}

bool Action::RestoreWindowRect(bool restore_pos, bool restore_size) {
  const bool had = have_stored_pos_;
  // A stored rectangle is used at most once, even when nothing is restored.
  have_stored_pos_ = false;
  HWND wnd = Wnd();
  // The result reports whether a rectangle had been stored, not whether the window was moved.
  if (!had || wnd == nullptr || (!restore_pos && !restore_size)) return had;
  RECT rc = stored_win_pos_;
  // A window that keeps screen rectangles relative to its parent (docked
  // into a container) is placed in its parent's client coordinates.
  if (Names().screen_to_parent_rects != 0 &&
      GetPropW(wnd, MAKEINTATOM(Names().screen_to_parent_rects)) != nullptr)
    MapWindowPoints(nullptr, GetParent(wnd), reinterpret_cast<POINT*>(&rc), 2);
  UINT flags = SWP_NOZORDER | SWP_NOACTIVATE;
  // Whichever of position or size is not restored is left as it is through SWP_NOMOVE or
  // SWP_NOSIZE.
  if (!restore_pos) flags |= SWP_NOMOVE;
  if (!restore_size) flags |= SWP_NOSIZE;
  SetWindowPos(wnd, nullptr, rc.left, rc.top, rc.right - rc.left, rc.bottom - rc.top, flags);
  return had;
}

// ---- Log lines ------------------------------------------------------------------

std::wstring Action::ContextPath(IAgent* context) const {
  if (context == nullptr) return {};
  std::wstring path = context->GetName();
  // The walk stops at the action's own part owner, compared by identity, so the path is relative
  // to it.
  const ComPtr<IUnknown> stop = IdentityOf(part_owner_.Get());
  ComPtr<IItem> owner = context->GetOwner();
  // Owners are walked while they are window parts; a chain is a few levels
  // deep, and a bound keeps a cycle of foreign parts from hanging us.
  for (int depth = 0; owner && depth < 32; ++depth) {
    if (stop && IdentityOf(owner.Get()) == stop) break;
    path = owner->GetName() + L"." + path;
    ComPtr<IWindowPart> part;
    // An owner that is not a window part still adds its name, but the walk ends there.
    if (FAILED(owner.As(&part))) break;
    owner = part->GetOwner();
  }
  return path;
}

void Action::WriteActionLog(std::wstring_view operation_name, IAgent* context,
                            const std::wstring* failure) noexcept {
  // Nothing is logged before Init has bound a part owner, or while the library event log is off.
  if (!hooklib::LibraryEventLogEnabled() || !part_owner_) return;
  try {
    ComPtr<IWindowHandler> handler = WindowHandler();
    std::wstring path;
    if (!context_full_name_.empty()) {
      // A path set by a menu command is taken once and cleared, so later lines fall back to the
      // context path.
      path = std::move(context_full_name_);
      context_full_name_.clear();
    } else {
      path = ContextPath(context);
    }
    if (path.empty()) path = L"-";
    std::wstring description = context ? context->GetContextDescription() : std::wstring();
    if (description.empty()) description = L"-";
    // The line reads rule;class;window handle in hex;runtime class;operation;path;description,
    // followed by the failure detail when one is given.
    std::wstring text = handler ? handler->GetParamDefault(L"window_rule_name", L"") : L"";
    text += L";";
    if (handler) text += handler->GetWndClassName();
    text += L";" + Hex8(reinterpret_cast<std::uintptr_t>(handler ? handler->GetWnd() : nullptr));
    text += L";" + RuntimeClassName() + L";";
    text += operation_name;
    text += L";" + path + L";" + description;
    if (failure != nullptr) text += L";" + FailureDetail(*failure);
    hooklib::SendEventLine(text);
  } catch (...) {
    LogCaught("Action::WriteActionLog");
  }
}

// ---- Message-handling actions ------------------------------------------------------------------

void* MessageHandlerAction::FindInterface(REFIID riid) noexcept {
  // IMessageHandler is looked up first; every other interface is resolved by the base action.
  if (void* p = FindInterfaceIn<IMessageHandler>(this, riid)) return p;
  return Action::FindInterface(riid);
}

void MessageHandlerAction::AttachWindow() noexcept {
  Action::AttachWindow();
  if (ComPtr<IWindowHandler> handler = WindowHandler())
    handler->AttachMessageHandler(static_cast<IMessageHandler*>(this));
}

void MessageHandlerAction::DetachWindow() noexcept {
  // The handler is detached before the base action's DetachWindow closes the popup menu, the
  // reverse of the attach order.
  if (ComPtr<IWindowHandler> handler = WindowHandler())
    handler->DetachMessageHandler(static_cast<IMessageHandler*>(this));
  Action::DetachWindow();
}

bool MessageHandlerAction::BeforeMessage(Message& message) noexcept {
  const UINT service = Names().service;
  // Only the service message with the publish request is handled; everything else passes on
  // unhandled.
  if (service == 0 || message.Msg != service || message.WParam != kServicePublishAction)
    return false;
  const auto value = static_cast<std::uintptr_t>(message.LParam);
  // lParam is compared as a number against each pointer identity of this object and is never
  // dereferenced, so a value sent from elsewhere cannot be followed.
  auto is = [value](const void* p) { return value == reinterpret_cast<std::uintptr_t>(p); };
  if (is(this) || is(static_cast<Action*>(this)) || is(static_cast<IAction*>(this)) ||
      is(static_cast<IMessageHandler*>(this)) ||
      (ClassReference() != nullptr && is(ClassReference()))) {
    Publish();
    return true;
  }
  return false;
}

}  // namespace vm::framework
