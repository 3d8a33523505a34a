/*
 * Extends one window with parts (a toolbox, actions and triggers) made from rule parameters.
 * AttachWindow makes a message-only service window for timers and popup commands, classifies the
 * window and attaches the parts. Unless the window stays noninvasive, it then hooks the window
 * with a stub that reaches WindowProc through an ExtenderLink. WindowProc runs the extender's own
 * reactions and every registered handler around the window's own procedure. An alive-check timer
 * rehooks when answers stop. Owner and handlers are guarded by state_lock_, the link by its own
 * lock.
 */
#include "hooklib/framework/window_extender.h"

#include <algorithm>
#include <atomic>
#include <string>
#include <typeinfo>

#include "common/boundary.h"
#include "common/names.h"
#include "common/shared_names.h"
#include "common/srw_lock.h"
#include "common/system_info.h"
#include "common/text_conversion.h"
#include "common/window_text.h"
#include "hooklib/core/hook_frame.h"
#include "hooklib/core/hook_procedures.h"
#include "hooklib/core/library.h"
#include "hooklib/core/library_state.h"
#include "hooklib/core/utility_window.h"
#include "hooklib/core/window_hook.h"
#include "hooklib/framework/class_registry.h"
#include "hooklib/framework/extender_dpi.h"
#include "hooklib/framework/extender_services_rules.h"
#include "hooklib/framework/extender_transparency.h"
#include "hooklib/framework/extender_rules.h"
#include "hooklib/framework/operation.h"
#include "hooklib/framework/param_text.h"
#include "hooklib/framework/popup_menu.h"
#include "hooklib/framework/text_case.h"
#include "hooklib/messenger/event_line.h"

namespace vm::framework {

// The stub's object. The extender clears `extender` (under the lock) before
// it lets go of the window; a stub call that comes later, or races with an
// extender going away on another thread, finds it null and passes the
// message on. The link is freed with the extender only when the stub can no
// longer call it: the extender went on the window's thread, or the window
// is gone. Otherwise it stays (a few bytes) for the life of the process.
struct ExtenderLink {
  // Taken exclusively whenever extender is cleared, and shared while the stub reads it.
  SRWLOCK lock = SRWLOCK_INIT;
  WindowExtender* extender = nullptr;
  // Atomic because a rehook stores a new procedure while the window's thread may be forwarding
  // through it.
  std::atomic<void*> old_proc{nullptr};
  // Chooses between the A and W forms of CallWindowProc and DefWindowProc when forwarding.
  bool unicode = true;
  std::atomic<bool> kept{false};  // a foreign thread let go of a live window
};

// An unkept link is freed with its extender; a kept one is never freed.
void ExtenderLinkRelease::operator()(ExtenderLink* link) const noexcept {
  // A kept link may still be called by the stub: it stays.
  if (!link->kept.load()) delete link;
}

namespace {

using hooklib::WindowMessage;

std::atomic<long> g_extender_count{0};

// A zero ServiceMessage matches nothing, so message 0 is never taken for a service code.
bool IsService(UINT msg, WPARAM code, WPARAM wanted) noexcept {
  return ServiceMessage() != 0 && msg == ServiceMessage() && code == wanted;
}

// Wrapper classes are named by their trimmed name plus the first child's normalised name, joined
// by " - ", up to 8 levels down. A wrapper over a plain "Edit" child gives "<trimmed> - Edit".
std::wstring NormalisedClassName(HWND wnd, int depth = 0) {
  const std::wstring raw = WindowClassName(wnd);
  if (!IsWrapperClassName(raw)) return raw;
  std::wstring name = TrimWrapperClassName(raw);
  if (depth < 8) {
    if (HWND child = GetWindow(wnd, GW_CHILD))
      name += L" - " + NormalisedClassName(child, depth + 1);
  }
  return name;
}

std::wstring HostPathLower() {
  std::wstring out = OwnProgramPath();
  // Lower-cased in place, so later comparisons need no case folding.
  if (!out.empty()) CharLowerBuffW(out.data(), static_cast<DWORD>(out.size()));
  return out;
}

std::wstring HostNameLower() {
  const std::wstring path = HostPathLower();
  const std::size_t slash = path.find_last_of(L'\\');
  // With no backslash, the path itself is the name.
  return slash == std::wstring::npos ? path : path.substr(slash + 1);
}

// Without a saved procedure, the message goes to DefWindowProc of the window's character set, so
// the window still gets an answer.
void ForwardToOld(ExtenderLink* link, HWND wnd, WindowMessage& m) noexcept {
  void* old = link->old_proc.load();
  if (old == nullptr)
    old = link->unicode ? reinterpret_cast<void*>(&DefWindowProcW)
                        : reinterpret_cast<void*>(&DefWindowProcA);
  m.Result = link->unicode
                 ? CallWindowProcW(reinterpret_cast<WNDPROC>(old), wnd, m.Msg, m.WParam, m.LParam)
                 : CallWindowProcA(reinterpret_cast<WNDPROC>(old), wnd, m.Msg, m.WParam, m.LParam);
}

// Takes a reference on the link's extender, or null when it is gone.
ComPtr<IWindowExtender> TakeExtender(ExtenderLink* link, WindowExtender** raw) noexcept {
  // The pointer is read and referenced within one shared lock, while clearing it takes the
  // exclusive lock. raw is kept for calling non-interface members.
  WindowExtender* ext = nullptr;
  ComPtr<IWindowExtender> ref;
  {
    SharedLock lock(link->lock);
    ext = link->extender;
    if (ext != nullptr) ref = static_cast<IWindowExtender*>(ext);
  }
  *raw = ext;
  return ref;
}

void LinkWindowProc(void* object, HWND wnd, WindowMessage* m) noexcept {
  auto* link = static_cast<ExtenderLink*>(object);
  WindowExtender* ext = nullptr;
  ComPtr<IWindowExtender> ref = TakeExtender(link, &ext);
  // An extender with no window also forwards, so the window keeps working after DetachWindow even
  // if the stub still routes here.
  if (!ref || ext->GetWnd() == nullptr) {
    ForwardToOld(link, wnd, *m);
    return;
  }
  ext->WindowProc(wnd, *m);
}

void LinkServiceProc(void* object, HWND wnd, WindowMessage* m) noexcept {
  auto* link = static_cast<ExtenderLink*>(object);
  WindowExtender* ext = nullptr;
  ComPtr<IWindowExtender> ref = TakeExtender(link, &ext);
  // With no extender, the service window answers through DefWindowProcA.
  if (!ref) {
    m->Result = DefWindowProcA(wnd, m->Msg, m->WParam, m->LParam);
    return;
  }
  ext->ServiceWindowProc(wnd, *m);
}

Message ToMessage(const WindowMessage& m) { return Message{m.Msg, m.WParam, m.LParam, m.Result}; }
void FromMessage(const Message& from, WindowMessage& to) {
  to.Msg = from.Msg;
  to.WParam = from.WParam;
  to.LParam = from.LParam;
  to.Result = from.Result;
}

// Remembers GetLastError on entry and clears an error the extender's own
// work left behind when there was none before.
class LastErrorGuard {
 public:
  // Error 0 on entry and 5 on exit gets cleared; an error of 5 already present on entry is left as
  // the code finds it.
  LastErrorGuard() noexcept : before_(GetLastError()) {}
  ~LastErrorGuard() {
    if (before_ == 0 && GetLastError() != 0) SetLastError(0);
  }

 private:
  DWORD before_;
};

}  // namespace

namespace {

// The extender answers IItem through two interface chains, so the generic
// factory's single cast does not apply: it is made here.
ComPtr<IItem> MakeWindowExtender(std::wstring_view params) noexcept {
  // A failing InitInstance releases the object and yields null. Parameters are applied only after
  // the collections made there exist.
  ComPtr<WindowExtender> object = MakeCom<WindowExtender>();
  if (!object) return nullptr;
  try {
    object->InitInstance();
  } catch (...) {
    return LogCaught("MakeWindowExtender", nullptr);
  }
  object->ApplyParams(params);
  return ComPtr<IItem>(static_cast<IItem*>(static_cast<IWindowExtender*>(object.Get())));
}

// The class test is a dynamic_cast, so subclasses of WindowExtender match too.
const ItemClass kWindowExtenderItemClass{typeid(WindowExtender).name(),
                                         [](const AbstractObject& object) noexcept {
                                           return dynamic_cast<const WindowExtender*>(&object) !=
                                                  nullptr;
                                         },
                                         &MakeWindowExtender};

}  // namespace

bool EnsureWindowExtenderClass() noexcept {
  // Registration runs once per process through the static initialiser; later calls only check that
  // the class is still found.
  static const bool registered = [] {
    RegisterItemClass(kWindowExtenderItemClass, kWindowExtenderClassName);
    EnsureOperationClass();  // actions' rule texts may name operations
    return true;
  }();
  return registered && FindItemClass(kWindowExtenderClassName) != nullptr;
}

WindowExtender::WindowExtender() { InitializeCriticalSection(&exclusive_lock_); }

// Detaches a window still attached and clears the timers, then unlinks the stub before the link is
// released.
WindowExtender::~WindowExtender() {
  if (wnd_.load() != nullptr) DetachWindow();
  timers_.Clear();
  if (link_ != nullptr) {
    {
      ExclusiveLock lock(link_->lock);
      link_->extender = nullptr;
    }
    // DetachWindow turned the stub into a forwarder, so no stub calls the
    // link any more, unless a foreign thread let go of a live window whose
    // thread may be inside the stub right now.
    link_.reset();
  }
  DeleteCriticalSection(&exclusive_lock_);
  if (counted_) hooklib::LeaveLibraryCall();  // the very last step
}

// Extenders are numbered from 1 in creation order, so the third is "WindowExtender3". counted_
// makes the destructor give back the library call count exactly when it was taken, even if a later
// allocation throws.
void WindowExtender::InitInstance() {
  name_ = L"WindowExtender" + std::to_wstring(g_extender_count.fetch_add(1) + 1);
  hooklib::EnterLibraryCall();  // no unload while an extender exists
  counted_ = true;
  actions_ = MakeCom<Actions>();
  triggers_ = MakeCom<Triggers>();
  handlers_ = MakeCom<MessageHandlers>();
  // The throw makes MakeWindowExtender drop the object.
  if (!actions_ || !triggers_ || !handlers_) throw std::bad_alloc();
}

void* WindowExtender::FindInterface(REFIID riid) noexcept {
  return FindInterfaceIn<IMessageHandler, IChildMessageHandler, IServerMessageRedirector,
                         IWindowPartOwner, IWindowHandler, IWindowExtender>(this, riid);
}

// ---- Parameters ----------------------------------------------------------------

void WindowExtender::SetPartParam(bool trigger, std::wstring_view value) {
  // A part that already exists under that name only takes the new params. Otherwise an item of the
  // named class is made and added only when it offers the right interface, so an unknown or wrong
  // class adds nothing.
  const PartText part = SplitPartText(value);
  const Variant key{part.name};
  if (trigger) {
    if (triggers_->IndexByKey(part.name) >= 0) {
      if (ComPtr<ITrigger> existing = triggers_->GetItems(key)) existing->ParseParams(part.params);
      return;
    }
    ComPtr<IItem> item = CreateItem(part.class_name, part.params);
    ComPtr<ITrigger> made;
    if (item && SUCCEEDED(item.As(&made))) triggers_->Add(made.Get());
    return;
  }
  if (actions_->IndexByKey(part.name) >= 0) {
    if (ComPtr<IAction> existing = actions_->GetItems(key)) existing->ParseParams(part.params);
    return;
  }
  ComPtr<IItem> item = CreateItem(part.class_name, part.params);
  ComPtr<IAction> made;
  if (item && SUCCEEDED(item.As(&made))) actions_->Add(made.Get());
}

void WindowExtender::SetParam(std::wstring_view name, const Variant& value) {
  // Every parameter is stored by the base first.
  AbstractItem::SetParam(name, value);
  const std::wstring text = VariantToString(value);
  if (name == L"action") {
    SetPartParam(false, text);
  } else if (name == L"trigger") {
    SetPartParam(true, text);
  } else if (name == L"special_icons") {
    special_icons_ = text;
  } else if (name == L"toolbox") {
    // A text that yields no IToolbox leaves the previous toolbox in place.
    ComPtr<IItem> item = CreateItemFromText(text);
    ComPtr<IToolbox> toolbox;
    if (item && SUCCEEDED(item.As(&toolbox))) toolbox_ = toolbox;
  } else if (!params_.KeyExist(name)) {
    const std::vector<std::uint8_t> bytes = HexToBytes<wchar_t>(text);
    params_.Add(
        FromAnsi(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size())),
        false, name);
  }
}

std::wstring WindowExtender::GetParamDefault(std::wstring_view name,
                                             std::wstring_view default_value) noexcept {
  try {
    if (const std::wstring* v = params_.GetItemsK(name)) return *v;
    return std::wstring(default_value);
  } catch (...) {
    LogCaught("WindowExtender::GetParamDefault");
    return {};
  }
}

// ---- Life cycle ------------------------------------------------------------------

template <class Fn>
void WindowExtender::ForEachPart(bool reverse, Fn&& fn) {
  // Order: toolbox, actions, triggers; reversed: triggers, actions, toolbox.
  std::vector<ComPtr<IWindowPart>> parts;
  // The parts are collected first, so a callback that changes the collections does not disturb the
  // walk.
  if (toolbox_) parts.push_back(toolbox_);
  for (int i = 0; i < actions_->Count(); ++i) {
    if (ComPtr<IAction> a = actions_->GetItems(Variant{static_cast<std::int32_t>(i)}))
      parts.push_back(a);
  }
  for (int i = 0; i < triggers_->Count(); ++i) {
    if (ComPtr<ITrigger> t = triggers_->GetItems(Variant{static_cast<std::int32_t>(i)}))
      parts.push_back(t);
  }
  // Reversed order makes teardown mirror setup: triggers first, toolbox last.
  if (reverse) std::reverse(parts.begin(), parts.end());
  for (const auto& part : parts) fn(part.Get());
}

ComPtr<IWindowExtenderOwner> WindowExtender::Owner() const noexcept {
  SharedLock lock(state_lock_);
  // A copy taken under the shared lock, so the reference survives Done clearing owner_.
  ComPtr<IWindowExtenderOwner> owner = owner_;
  return owner;
}

void WindowExtender::Init(IItem* owner) noexcept {
  ComPtr<IWindowExtenderOwner> as_owner;
  if (owner != nullptr) owner->QueryInterface(__uuidof(IWindowExtenderOwner), &as_owner);
  {
    ExclusiveLock lock(state_lock_);
    owner_ = as_owner;
  }
  try {
    // Parts receive this extender as owner even when the given owner offers no
    // IWindowExtenderOwner.
    ForEachPart(false, [this](IWindowPart* p) { p->Init(static_cast<IWindowExtender*>(this)); });
  } catch (...) {
    LogCaught("WindowExtender::Init");
  }
}

void WindowExtender::Bind() noexcept {
  try {
    ForEachPart(false, [](IWindowPart* p) { p->Bind(); });
  } catch (...) {
    LogCaught("WindowExtender::Bind");
  }
}

void WindowExtender::Unbind() noexcept {
  try {
    ForEachPart(true, [](IWindowPart* p) { p->Unbind(); });
  } catch (...) {
    LogCaught("WindowExtender::Unbind");
  }
}

void WindowExtender::Done() noexcept {
  // Parts leave the window before their Done runs, and owner_ is cleared last.
  if (wnd_.load() != nullptr) DetachWindow();
  try {
    ForEachPart(true, [](IWindowPart* p) { p->Done(); });
  } catch (...) {
    LogCaught("WindowExtender::Done");
  }
  ComPtr<IWindowExtenderOwner> owner;
  {
    ExclusiveLock lock(state_lock_);
    // Swap, not move-assign: mingw-w64's ComPtr move assignment copies and
    // would leave owner_ set.
    owner.Swap(owner_);
  }
  // The owner goes here, outside the lock: its last release may call back.
}

ComPtr<IItem> WindowExtender::GetOwner() noexcept {
  ComPtr<IWindowExtenderOwner> owner = Owner();
  return owner ? ComPtr<IItem>(static_cast<IItem*>(owner.Get())) : nullptr;
}

// A critical section, so one thread may enter repeatedly; each Request needs its own Release.
void WindowExtender::RequestExclusiveAccess() noexcept { EnterCriticalSection(&exclusive_lock_); }
void WindowExtender::ReleaseExclusiveAccess() noexcept { LeaveCriticalSection(&exclusive_lock_); }

void WindowExtender::ReapplyRule() noexcept {
  // Posted, so the rule is reapplied later on the window's thread; without a window nothing is
  // posted.
  if (HWND wnd = wnd_.load()) PostMessageW(wnd, ServiceMessage(), kServiceReapplyRule, 0);
}

// ---- Attach and detach -----------------------------------------------------------------

void WindowExtender::DecideSubclassing(HWND wnd) {
  // A noninvasive window is only marked with a property and gets no hook and no alive timer.
  SubclassFacts facts;
  facts.class_name = class_name_;
  facts.host_path_lower = HostPathLower();
  // Whether a particular module is already loaded in the process is one of the facts.
  facts.smart_maximize_loaded = GetModuleHandleW(L"nvsmartmax64.dll") != nullptr;
  if (StaysNoninvasive(facts)) {
    noninvasive_ = true;
    if (Names().noninvasive != 0)
      ::SetPropW(wnd, MAKEINTATOM(Names().noninvasive), reinterpret_cast<HANDLE>(1));
    return;
  }
  // The link from CreateServiceWindow is reused, so one link serves both stubs.
  if (link_ == nullptr) link_.reset(new ExtenderLink());
  link_->extender = this;
  link_->unicode = IsWindowUnicode(wnd) != FALSE;
  hook_ =
      std::make_unique<hooklib::WindowHook>(wnd, hooklib::StubMethod{&LinkWindowProc, link_.get()});
  // A hook that could not be enabled is dropped, and no alive timer starts.
  if (!hook_->Enabled()) {
    hook_.reset();  // the window keeps its own procedure
    return;
  }
  // The saved procedure lets ForwardToOld reach the window's own code once the extender is gone.
  link_->old_proc.store(hook_->OldWndProc());
  // Each new hook starts the alive bookkeeping from zero.
  alive_ = {};
  check_timer_ = timers_.CreateNewTimer();
  if (check_timer_ != nullptr) {
    check_timer_->SetInterval(100);
    check_timer_->SetCallback([this] { CheckExtenderTimerNotify(); });
    check_timer_->SetEnabled(true);
  }
}

void WindowExtender::AttachWindow(HWND wnd) noexcept {
  // A null window or a second attach is ignored. wnd_ is set first, so CreateNewTimer works during
  // setup. The service window and its timers exist before the parts attach. The hook comes after
  // the parts, so the first hooked message finds them attached.
  if (wnd == nullptr || wnd_.load() != nullptr) return;
  try {
    wnd_.store(wnd);
    class_name_ = NormalisedClassName(wnd);
    LogExtensionEvent(L"AttachWindow", L"-");
    CreateServiceWindow();
    ApplyWindowKind(ClassifyWindow(KindFactsOf(wnd)));
    AttachParts(wnd);
    DecideSubclassing(wnd);
    if (is_app_frame_) SubclassInputSink(wnd);
    PostMessageW(wnd, ServiceMessage(), kServiceAttached, 0);
  } catch (...) {
    // A part that could not be set up leaves the window as it was.
    LogCaught("WindowExtender::AttachWindow");
  }
}

void WindowExtender::CreateServiceWindow() {
  if (link_ == nullptr) link_.reset(new ExtenderLink());
  link_->extender = this;
  const hooklib::StubMethod service{&LinkServiceProc, link_.get()};
  // HWND_MESSAGE makes the window message-only: it receives timers and posted commands without
  // showing.
  service_wnd_ =
      hooklib::CreateUtilityWindow(&service, HWND_MESSAGE, nullptr, WS_POPUP, WS_EX_TOOLWINDOW);
  timers_.SetWindowHandle(service_wnd_);
  // The timer id seed is derived from the host program's path.
  timers_.SetIdSeed(TimerIdSeed(HostPathLower()));
}

// A part that is not for this window is unbound; the others attach.
void WindowExtender::AttachParts(HWND wnd) {
  ForEachPart(false, [wnd](IWindowPart* p) {
    if (p->IsProperWindow(wnd)) {
      p->AttachWindow();
    } else {
      p->Unbind();
    }
  });
}

WindowKindFacts WindowExtender::KindFactsOf(HWND wnd) const {
  // Ensures the style constants used by the classification rules equal the Win32 ones.
  static_assert(kStyleChild == WS_CHILD && kStylePopup == WS_POPUP && kStyleCaption == WS_CAPTION &&
                kExStyleMdiChild == WS_EX_MDICHILD);
  WindowKindFacts facts;
  facts.class_name = class_name_;
  facts.host_name_lower = HostNameLower();
  facts.style = static_cast<std::uint32_t>(GetWindowLongPtrW(wnd, GWL_STYLE));
  facts.ex_style = static_cast<std::uint32_t>(GetWindowLongPtrW(wnd, GWL_EXSTYLE));
  facts.sibling_app_frame_class = WindowHasClass(wnd, ClassAtom::SiblingAppFrame);
  facts.application_frame_class = WindowHasClass(wnd, ClassAtom::ApplicationFrame);
  facts.container_class = WindowHasClass(wnd, ClassAtom::ContainerWindow);
  facts.windows10_or_later = hooklib::CurrentWindowsVersion().win10_or_later;
  return facts;
}

void WindowExtender::ApplyWindowKind(const WindowKind& kind) noexcept {
  is_dialog_in_explorer_ = kind.dialog_in_explorer;
  is_mdi_ = kind.mdi;
  is_metro_frame_ = kind.metro_frame;
  is_app_frame_ = kind.app_frame;
  is_container_ = kind.container;
  is_chrome_ = kind.chrome;
}

void WindowExtender::SubclassInputSink(HWND wnd) {
  // The frame's input sink takes the clicks on its caption; double clicks
  // there are made the frame's own (BeforeChildMessage).
  input_sink_ = FindWindowExW(wnd, nullptr, L"ApplicationFrameInputSinkWindow", nullptr);
  if (input_sink_ != nullptr)
    children_.Subclass(input_sink_, static_cast<IChildMessageHandler*>(this));
}

void WindowExtender::DetachWindow() noexcept {
  // Order: timers stop, the service window goes, the link is cleared so stub calls forward, and
  // the hook is removed. The parts then detach in reverse, children and timers are released, and
  // wnd_ is cleared last.
  HWND wnd = wnd_.load();
  if (wnd == nullptr) return;
  try {
    // No timer ticks from here on, but the timers live until the parts have
    // detached: a part stops or resets its own timer while it detaches.
    timers_.StopAll();
    // Only the pointer is dropped; timers_ still holds the timer until Clear.
    check_timer_ = nullptr;
    menu_bar_.Detach();
    if (service_wnd_ != nullptr) {
      hooklib::DestroyUtilityWindow(service_wnd_);
      service_wnd_ = nullptr;
    }
    if (link_ != nullptr) {
      ExclusiveLock lock(link_->lock);
      link_->extender = nullptr;
    }
    if (input_sink_ != nullptr) {
      children_.Unsubclass(input_sink_, static_cast<IChildMessageHandler*>(this));
      input_sink_ = nullptr;
    }
    // Measured before the hook goes: only a live window of another thread can be inside the stub
    // at the same time.
    const bool foreign_thread =
        IsWindow(wnd) && GetWindowThreadProcessId(wnd, nullptr) != GetCurrentThreadId();
    hook_.reset();  // the stub becomes a pass-through to the procedure before it
    // A window of another thread may be inside the stub right now: its
    // link must outlive us (see ExtenderLink).
    if (foreign_thread && link_ != nullptr) link_->kept.store(true);
    // Removes the mark that DecideSubclassing set.
    if (noninvasive_ && IsWindow(wnd) && Names().noninvasive != 0)
      ::RemovePropW(wnd, MAKEINTATOM(Names().noninvasive));
    tooltip_.Destroy();
    ForEachPart(true, [](IWindowPart* p) {
      if (p->IsAttached()) p->DetachWindow();
    });
  } catch (...) {
    LogCaught("WindowExtender::DetachWindow");
  }
  // Children the parts left subclassed go back to their own procedures.
  children_.Clear();
  // The timers go only now: the parts hold theirs and turn them off as they
  // detach; cleared first, every part's detach called a destroyed timer.
  timers_.Clear();
  timers_.SetWindowHandle(nullptr);
  // Cleared last: AttachWindow refuses while it is set, and both procedure paths treat null as
  // detached.
  wnd_.store(nullptr);
}

void WindowExtender::ResetHook() noexcept {
  if (hook_ && hook_->Enabled()) hook_->RehookWindow(false);
}

bool WindowExtender::Subclassed() const noexcept { return hook_ && hook_->Enabled(); }
bool WindowExtender::CheckTimerEnabled() const noexcept {
  return check_timer_ != nullptr && check_timer_->Enabled();
}
void* WindowExtender::StubAddress() const noexcept { return hook_ ? hook_->Stub() : nullptr; }

// ---- The window procedure ------------------------------------------------------------------

void WindowExtender::WindowProc(HWND wnd, WindowMessage& m) noexcept {
  // The reference the caller took keeps us alive; the frame switches DPI
  // awareness for the call and restores it.
  hooklib::HookFrame frame;
  // nesting_ counts calls in progress, re-entrant ones included, and HonourDetachNow weighs it
  // before a detach closes the extender.
  nesting_.fetch_add(1);
  // The alive check is answered here, without handlers or the window's procedure, so a reply
  // proves the stub still reaches this extender.
  if (IsService(m.Msg, m.WParam, kServiceAliveCheck)) {
    m.Result = kAliveAnswer;
  } else {
    Message message = ToMessage(m);
    // Sampled before the handlers run, to tell whether one of them closed the extender.
    const bool had_owner = static_cast<bool>(Owner());
    const bool handled = BeforeMessage(message);
    FromMessage(message, m);
    // When the extender was closed meanwhile, AfterMessage is skipped and an unhandled message
    // goes out through the link's saved procedure.
    if (had_owner && !Owner()) {
      // Closed meanwhile: the window must not lose the message.
      if (!handled && link_ != nullptr) ForwardToOld(link_.get(), wnd, m);
    } else {
      if (!handled) {
        // Unhandled messages reach the window's own procedure; handled ones keep the result the
        // handlers set.
        CallOriginalWndProc(message);
        m.Result = message.Result;
      }
      // After-handlers see the result and may change it, and their result is the one returned.
      AfterMessage(message, handled);
      m.Result = message.Result;
    }
  }
  nesting_.fetch_sub(1);
  // The last error stays what the window's own procedure left: the
  // extender's handlers clear only errors of their own (LastErrorGuard).
}

void WindowExtender::ServiceWindowProc(HWND wnd, WindowMessage& m) noexcept {
  hooklib::HookFrame frame;
  try {
    // Timers and popup commands are taken only while a window is attached. Everything else,
    // including a message that threw, goes to DefWindowProcA.
    if (wnd_.load() != nullptr && timers_.ProcessMessage(m.Msg, m.WParam)) {
      m.Result = 0;
      return;
    }
    // Items chosen in the popup menus of our parts, which this window owns.
    if (wnd_.load() != nullptr && DispatchPopupMenuCommand(wnd, m.Msg, m.WParam)) {
      m.Result = 0;
      return;
    }
  } catch (...) {
    LogCaught("WindowExtender::ServiceWindowProc");
  }
  m.Result = DefWindowProcA(wnd, m.Msg, m.WParam, m.LParam);
}

void WindowExtender::CallOriginalWndProc(Message& message) noexcept {
  HWND wnd = wnd_.load();
  // Without a hook, because the window is noninvasive, nothing is called and Result is left as the
  // handlers set it.
  if (wnd == nullptr || !hook_) return;
  WindowMessage m;
  m.Msg = message.Msg;
  m.WParam = message.WParam;
  m.LParam = message.LParam;
  hook_->CallOldProc(wnd, m);
  message.Result = m.Result;
}

std::vector<ComPtr<IMessageHandler>> WindowExtender::HandlersSnapshot() const {
  std::vector<ComPtr<IMessageHandler>> out;
  // A copy made under the shared lock and walked after it is released, so a handler can attach or
  // detach handlers from inside its callback.
  SharedLock lock(state_lock_);
  try {
    const int count = handlers_->Count();
    out.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) out.push_back(handlers_->GetItems(i));
  } catch (...) {
    LogCaught("WindowExtender::HandlersSnapshot");
  }
  return out;
}

// Only a detach request is reported as handled, so every other message still reaches the handlers
// and the window.
bool WindowExtender::OwnBeforeMessage(Message& m) {
  HWND wnd = wnd_.load();
  switch (m.Msg) {
    case WM_DESTROY:
      tooltip_.Destroy();
      return false;
    case WM_STYLECHANGED:
      // Applies only to windows of one class that IsWindowCandidate does not accept.
      if (!hooklib::IsWindowCandidate(wnd) && class_name_ == L"IEFrame") ReapplyRule();
      return false;
    case WM_ENTERSIZEMOVE:
      in_size_move_ = true;
      return false;
    case WM_DPICHANGED:
      // Replaces the suggested rectangle with the one set through SetTargetRectForDPIChange.
      if (target_rect_valid_ && m.LParam != 0) *reinterpret_cast<RECT*>(m.LParam) = target_rect_;
      return false;
    default:
      break;
  }
  if (ServiceMessage() == 0 || m.Msg != ServiceMessage()) return false;
  if (m.WParam == kServiceDetach) {
    // A deferred detach is reposted with the same lParam and counted in detach_tries_, so the next
    // decision sees how often it was put off. An honoured one passes the low 32 bits of lParam to
    // OnClose.
    if (HonourDetachNow(nesting_.load(), detach_tries_)) {
      if (ComPtr<IWindowExtenderOwner> owner = Owner()) {
        owner->OnClose(this, static_cast<int>(static_cast<DWORD>(m.LParam)));
      }
    } else {
      ++detach_tries_;
      PostMessageW(wnd, ServiceMessage(), kServiceDetach, m.LParam);
    }
    return true;
  }
  if (m.WParam == kServiceSetCursor) {
    // Only a system cursor id: any other value would be read as a string
    // pointer, and a posted lParam may come from anywhere.
    if (IS_INTRESOURCE(m.LParam) && m.LParam != 0) {
      if (HCURSOR cursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(m.LParam))) SetCursor(cursor);
    }
  }
  return false;
}

bool WindowExtender::BeforeMessage(Message& m) noexcept {
  LastErrorGuard error;
  try {
    // A detach request is answered by OwnBeforeMessage alone; the handlers never see it.
    if (IsService(m.Msg, m.WParam, kServiceDetach)) return OwnBeforeMessage(m);
    OwnBeforeMessage(m);
  } catch (...) {
    LogCaught("WindowExtender::BeforeMessage");
  }
  bool result = false;
  try {
    for (const auto& handler : HandlersSnapshot()) {
      // Every handler runs even after one has handled the message; the result is true if any of
      // them did.
      if (handler) result = handler->BeforeMessage(m) || result;
    }
  } catch (...) {
    LogCaught("WindowExtender::BeforeMessage");
  }
  return result;
}

void WindowExtender::AfterMessage(Message& m, bool before_handled) noexcept {
  LastErrorGuard error;
  if (m.Msg == WM_EXITSIZEMOVE) in_size_move_ = false;
  // Resetting both cached DPIs to 0 makes GetWindowDPI and GetWindowNonClientDPI query again.
  if (m.Msg == WM_DPICHANGED) window_dpi_ = window_nc_dpi_ = 0;
  try {
    for (const auto& handler : HandlersSnapshot()) {
      if (handler) handler->AfterMessage(m, before_handled);
    }
  } catch (...) {
    LogCaught("WindowExtender::AfterMessage");
  }
  try {
    // WM_DESTROY closes with reason 2; console hosts close with it already on WM_CLOSE.
    if (m.Msg == WM_DESTROY ||
        (m.Msg == WM_CLOSE && (IsConsole() || HostNameLower() == L"conhost.exe"))) {
      if (ComPtr<IWindowExtenderOwner> owner = Owner()) owner->OnClose(this, 2);
    } else if (m.Msg == WM_STYLECHANGING &&
               EqualsIgnoreCase(class_name_, L"LaunchUnrealUWindowsClient")) {
      // A style change of one window class posts a subclass check to the window.
      PostMessageW(wnd_.load(), ServiceMessage(), kServiceCheckSubclass, 0);
    }
  } catch (...) {
    LogCaught("WindowExtender::AfterMessage");
  }
}

// These overloads move values between the hook's WindowMessage and the parts' Message; the result
// travels both ways.
bool WindowExtender::BeforeMessage(WindowMessage& m) noexcept {
  Message message = ToMessage(m);
  const bool handled = BeforeMessage(message);
  FromMessage(message, m);
  return handled;
}

void WindowExtender::AfterMessage(WindowMessage& m, bool before_handled) noexcept {
  Message message = ToMessage(m);
  AfterMessage(message, before_handled);
  FromMessage(message, m);
}

// ---- Alive checks ------------------------------------------------------------------

void WindowExtender::CheckExtenderTimerNotify() noexcept {
  HWND wnd = wnd_.load();
  if (check_timer_ == nullptr) return;
  // A vanished window stops the checks; nothing here turns the timer back on.
  if (wnd == nullptr || !IsWindow(wnd)) {
    check_timer_->SetEnabled(false);
    return;
  }
  DWORD_PTR answer = 0;
  // The reply counts only when it equals kAliveAnswer, which only WindowProc gives, so another
  // procedure placed in front of the stub shows as not intact. SMTO_ABORTIFHUNG keeps a hung
  // window from stalling the timer beyond the 1000 timeout.
  const bool intact = SendMessageTimeoutW(wnd, ServiceMessage(), kServiceAliveCheck, 0,
                                          SMTO_ABORTIFHUNG | SMTO_BLOCK, 1000, &answer) != 0 &&
                      static_cast<LRESULT>(answer) == kAliveAnswer;
  AliveState state{alive_.answered, alive_.rehooks};
  // NextAliveStep updates the answered and rehook counts and picks the step.
  const AliveStep step = NextAliveStep(state, intact);
  alive_.answered = state.answered;
  alive_.rehooks = state.rehooks;
  switch (step) {
    case AliveStep::KeepChecking:
      return;
    case AliveStep::StopChecking:
      check_timer_->SetEnabled(false);
      return;
    case AliveStep::Rehook:
      // The timer is off during the rehook, and the new previous procedure goes to the link so
      // forwarding uses it.
      check_timer_->SetEnabled(false);
      if (hook_) {
        hook_->RehookWindowFromScratch();
        if (link_ != nullptr) link_->old_proc.store(hook_->OldWndProc());
      }
      check_timer_->SetEnabled(true);
      return;
    case AliveStep::GiveUp:
      check_timer_->SetEnabled(false);
      LogExtensionEvent(L"CheckExtenderTimerNotify", L"[WARNING] Rehook count exceeded");
      return;
  }
}

void WindowExtender::LogExtensionEvent(std::wstring_view operation,
                                       std::wstring_view detail) noexcept {
  // Nothing is built when the library's event log is off. The fields are joined by ";": rule name,
  // class, window handle in hex, a fixed type tag, operation and detail.
  if (!hooklib::LibraryEventLogEnabled()) return;
  try {
    std::wstring text = GetParamDefault(L"window_rule_name", L"");
    text += L";" + class_name_ + L";" + Hex8(reinterpret_cast<std::uintptr_t>(wnd_.load())) +
            L";TWindowExtender;";
    text += operation;
    text += L";";
    text += detail;
    hooklib::SendEventLine(text);
  } catch (...) {
    LogCaught("WindowExtender::LogExtensionEvent");
  }
}

// ---- Window services ------------------------------------------------------------------

ComPtr<IWindowHandler> WindowExtender::GetWindowHandler() noexcept {
  // Returns this object's own interface; the ComPtr takes a reference.
  return ComPtr<IWindowHandler>(static_cast<IWindowHandler*>(this));
}

std::wstring WindowExtender::GetWndClassName() noexcept {
  try {
    return class_name_;
  } catch (...) {
    LogCaught("WindowExtender::GetWndClassName");
    return {};
  }
}

void WindowExtender::AttachMessageHandler(IMessageHandler* handler) noexcept {
  if (handler == nullptr) return;
  ExclusiveLock lock(state_lock_);
  handlers_->Add(handler);
}

// Searches from the end, so only the most recently added matching entry is removed.
void WindowExtender::DetachMessageHandler(IMessageHandler* handler) noexcept {
  ExclusiveLock lock(state_lock_);
  for (int i = handlers_->Count() - 1; i >= 0; --i) {
    if (handlers_->GetItems(i).Get() == handler) {
      handlers_->Delete(Variant{static_cast<std::int32_t>(i)});
      break;
    }
  }
}

ExtenderTimer* WindowExtender::CreateNewTimer() noexcept {
  try {
    // Null without a window, because the timers live on the service window made at attach.
    return wnd_.load() != nullptr ? timers_.CreateNewTimer() : nullptr;
  } catch (...) {
    return LogCaught("WindowExtender::CreateNewTimer", nullptr);
  }
}

void WindowExtender::SetProp(std::wstring_view name, UINT_PTR value) noexcept {
  try {
    // The old entry is removed first, so each name holds one value. Subscribers are notified even
    // when the value is unchanged, and they are copied first, so one may unsubscribe from inside
    // its callback.
    const int at = properties_.IndexByKey(name);
    if (at >= 0) properties_.Delete(at);
    properties_.Add(value, false, name);
    std::vector<ComPtr<IPropChangeSubscriber>> subscribers;
    prop_subscribers_.ForEach(
        [&](const ComPtr<IPropChangeSubscriber>& s) { subscribers.push_back(s); });
    for (const auto& s : subscribers) {
      if (s) s->OnPropChanged(name, value);
    }
  } catch (...) {
    LogCaught("WindowExtender::SetProp");
  }
}

UINT_PTR WindowExtender::GetProp(std::wstring_view name, UINT_PTR def_value) noexcept {
  try {
    const UINT_PTR* v = properties_.GetItemsK(name);
    return v ? *v : def_value;
  } catch (...) {
    return LogCaught("WindowExtender::GetProp", def_value);
  }
}

void WindowExtender::RemoveProp(std::wstring_view name) noexcept {
  try {
    const int at = properties_.IndexByKey(name);
    if (at >= 0) properties_.Delete(at);
  } catch (...) {
    LogCaught("WindowExtender::RemoveProp");
  }
}

void WindowExtender::PropChangeSubscribe(IPropChangeSubscriber* subscriber) noexcept {
  if (subscriber == nullptr) return;
  try {
    prop_subscribers_.Add(ComPtr<IPropChangeSubscriber>(subscriber), true);
  } catch (...) {
    LogCaught("WindowExtender::PropChangeSubscribe");
  }
}

// Only the most recently added matching entry is removed.
void WindowExtender::PropChangeUnsubscribe(IPropChangeSubscriber* subscriber) noexcept {
  try {
    for (int i = prop_subscribers_.Count() - 1; i >= 0; --i) {
      if (prop_subscribers_.EntryAt(i)->value.Get() == subscriber) {
        prop_subscribers_.Delete(i);
        return;
      }
    }
  } catch (...) {
    LogCaught("WindowExtender::PropChangeUnsubscribe");
  }
}

void WindowExtender::Subscribe(std::wstring_view name, IServerMessageReceiver* receiver) noexcept {
  if (receiver == nullptr) return;
  try {
    // Receivers are keyed by name; OnMessageFromServer routes by that name.
    server_subscribers_.Add(ComPtr<IServerMessageReceiver>(receiver), false, name);
  } catch (...) {
    LogCaught("WindowExtender::Subscribe");
  }
}

void WindowExtender::Unsubscribe(std::wstring_view name) noexcept {
  try {
    const int at = server_subscribers_.IndexByKey(name);
    if (at >= 0) server_subscribers_.Delete(at);
  } catch (...) {
    LogCaught("WindowExtender::Unsubscribe");
  }
}

// Removes every entry of this receiver under any name, walking backwards so deletions skip
// nothing.
void WindowExtender::Unsubscribe(IServerMessageReceiver* receiver) noexcept {
  try {
    for (int i = server_subscribers_.Count() - 1; i >= 0; --i) {
      if (server_subscribers_.EntryAt(i)->value.Get() == receiver) server_subscribers_.Delete(i);
    }
  } catch (...) {
    LogCaught("WindowExtender::Unsubscribe");
  }
}

void WindowExtender::OnMessageFromServer(HWND, std::wstring_view receiver, int command_code,
                                         std::string_view command_data) noexcept {
  // An empty receiver name reaches nobody, and an unknown name is dropped.
  if (receiver.empty()) return;
  try {
    ComPtr<IServerMessageReceiver> target;
    if (const auto* found = server_subscribers_.GetItemsK(receiver)) target = *found;
    if (target) target->OnServerMessage(command_code, command_data);
  } catch (...) {
    LogCaught("WindowExtender::OnMessageFromServer");
  }
}

void WindowExtender::SetTargetRectForDPIChange(const RECT& rc) noexcept {
  // OwnBeforeMessage applies this rectangle on each WM_DPICHANGED.
  target_rect_ = rc;
  target_rect_valid_ = true;
}

// ---- Transparency, DPI, special icons and agents, the rule's registry path ----------------

void WindowExtender::InitializeTransparency() noexcept {
  try {
    framework::InitializeTransparency(*this, wnd_.load(), class_name_);
  } catch (...) {
    LogCaught("WindowExtender::InitializeTransparency");
  }
}

void WindowExtender::FinalizeTransparency() noexcept {
  try {
    framework::FinalizeTransparency(*this, wnd_.load());
  } catch (...) {
    LogCaught("WindowExtender::FinalizeTransparency");
  }
}

int WindowExtender::GetWindowDPI() noexcept {
  // 0 means unknown: the value is queried and cached until WM_DPICHANGED resets it.
  if (window_dpi_ == 0) window_dpi_ = QueryWindowDpi(wnd_.load());
  return window_dpi_;
}

int WindowExtender::GetWindowNonClientDPI() noexcept {
  if (window_nc_dpi_ == 0) window_nc_dpi_ = QueryWindowNonClientDpi(wnd_.load(), is_app_frame_);
  return window_nc_dpi_;
}

HICON WindowExtender::GetSpecialIcon(std::wstring_view name) noexcept {
  try {
    // The value is a handle of this process written out by whoever made
    // the rule: only a copy of it is handed out, and CopyIcon refuses
    // anything that is no icon.
    const std::optional<std::uint32_t> value = SpecialIconValue(special_icons_, name);
    // No value under the name gives null.
    if (!value) return nullptr;
    return CopyIcon(reinterpret_cast<HICON>(static_cast<std::uintptr_t>(*value)));
  } catch (...) {
    return LogCaught("WindowExtender::GetSpecialIcon", nullptr);
  }
}

void WindowExtender::RegisterSpecialAgent(IAgent* agent, UINT_PTR id) noexcept {
  if (agent == nullptr) return;
  try {
    // Keyed by the id cut to 32 bits, as GetSpecialAgent looks it up.
    special_agents_.AddByHash(ComPtr<IAgent>(agent), static_cast<std::uint32_t>(id));
  } catch (...) {
    LogCaught("WindowExtender::RegisterSpecialAgent");
  }
}

void WindowExtender::UnregisterSpecialAgent(IAgent* agent) noexcept {
  try {
    // Only the most recently added matching entry is removed.
    for (int i = special_agents_.Count() - 1; i >= 0; --i) {
      if (special_agents_.EntryAt(i)->value.Get() == agent) {
        special_agents_.Delete(i);
        return;
      }
    }
  } catch (...) {
    LogCaught("WindowExtender::UnregisterSpecialAgent");
  }
}

ComPtr<IAgent> WindowExtender::GetSpecialAgent(UINT_PTR id) noexcept {
  try {
    const ComPtr<IAgent>* found = special_agents_.GetItemsH(static_cast<std::uint32_t>(id));
    return found ? *found : nullptr;
  } catch (...) {
    return LogCaught("WindowExtender::GetSpecialAgent", nullptr);
  }
}

std::wstring WindowExtender::GetRegistryParamsPath() noexcept {
  try {
    return RegistryParamsPath(GetParamDefault(L"window_rule_name", L""));
  } catch (...) {
    LogCaught("WindowExtender::GetRegistryParamsPath");
    return {};
  }
}

// ---- The extender's own child handling ----------------------------------------------------

namespace {

// Within the caption band of the frame and not on its sizing border.
bool OverCaption(HWND frame, POINT pt) {
  // With the window top at 0, a border of 8 and a caption of 23, the band covers y from 8 to 30.
  RECT rc{};
  if (!GetWindowRect(frame, &rc)) return false;
  const int border = GetSystemMetrics(SM_CYSIZEFRAME) + GetSystemMetrics(SM_CXPADDEDBORDER);
  const int caption = GetSystemMetrics(SM_CYCAPTION);
  return pt.x >= rc.left + border && pt.x < rc.right - border && pt.y >= rc.top + border &&
         pt.y < rc.top + border + caption;
}

}  // namespace

// Clicks on the frame's input sink go through NextInputSinkClick, which passes them on, swallows
// them or reports a double click. A double click over the caption is offered to BeforeMessage as a
// non-client double click and is swallowed when handled. Every other case ends in the menu bar's
// child handling.
bool WindowExtender::BeforeChildMessage(HWND wnd, Message& message) noexcept {
  try {
    const bool button_down = message.Msg == WM_LBUTTONDOWN || message.Msg == WM_RBUTTONDOWN ||
                             message.Msg == WM_MBUTTONDOWN;
    if (wnd != nullptr && wnd == input_sink_ && button_down) {
      // The tick count and the system double-click time let the rule decide whether this press
      // completes a double click.
      switch (NextInputSinkClick(sink_clicks_, message.Msg, GetTickCount(), GetDoubleClickTime())) {
        case ClickStep::PassOn:
          return false;
        case ClickStep::Swallow:
          return true;
        case ClickStep::DoubleClick: {
          POINT pt{};
          GetCursorPos(&pt);
          if (!OverCaption(wnd_.load(), pt)) return false;
          // WM_xBUTTONDOWN - 350 is WM_NCxBUTTONDBLCLK.
          Message dbl{message.Msg - 350, HTCAPTION, MAKELPARAM(pt.x, pt.y), 0};
          if (BeforeMessage(dbl)) return true;
          break;
        }
      }
    }
  } catch (...) {
    LogCaught("WindowExtender::BeforeChildMessage");
  }
  return menu_bar_.BeforeChildMessage(wnd, message);
}

}  // namespace vm::framework
