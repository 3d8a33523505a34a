/*
 * Implements the rule dispatcher plug-in. It reads the service block and the rule table from
 * shared memory, matches this process's windows against the table, and gives each matching window
 * an extender once the window is visible. RegisterWindow lists a window, matches it and leaves its
 * parameters pending, with CRC properties on the window. CheckVisibleWindow turns pending
 * parameters into an extender. Caption changes and control-program commands lead to re-matching or
 * withdrawal, and closing runs through OnClose and UnregisterWindow. Five critical sections guard
 * separate lists, and active_ gates extender creation.
 */
#include "hooklib/app/rule_dispatcher.h"

#include <algorithm>
#include <cwchar>
#include <set>

#include "common/boundary.h"
#include "common/control_program.h"
#include "common/critical_section_lock.h"
#include "common/dock_trace.h"
#include "common/leaked_registry.h"
#include "common/shared_names.h"
#include "common/text_conversion.h"
#include "hooklib/app/pattern_library.h"
#include "hooklib/app/window_info.h"
#include "hooklib/app/window_props.h"
#include "hooklib/core/hook_procedures.h"
#include "hooklib/core/library.h"
#include "hooklib/core/thread_hooks.h"
#include "hooklib/framework/class_registry.h"
#include "hooklib/framework/detach_kind.h"
#include "hooklib/framework/exclusive_access.h"
#include "hooklib/framework/window_extender.h"
#include "hooklib/messenger/event_line.h"
#include "hooklib/messenger/messenger_interfaces.h"

namespace vm::hooklib {
namespace {

using framework::IWindowExtender;
using framework::IWindowHandler;
using framework::Variant;

using Lock = CriticalSectionLock;

// Registered at start-up by the modules that own them; read on hook paths.
constinit LeakedRegistry<VisibilityCallback> g_visibility_callbacks;
constinit LeakedRegistry<ToolboxCriterion> g_toolbox_criteria;

// The property names are atoms from the shared names, which MAKEINTATOM turns into the pointer
// form the property calls take. A zero atom means the name is not available, so callers test it
// first.
const wchar_t* CrcProp() noexcept { return MAKEINTATOM(Names().rule_crc); }
const wchar_t* CrcValidProp() noexcept { return MAKEINTATOM(Names().rule_crc_valid); }

void SetCrcProps(HWND wnd, std::uint32_t crc) noexcept {
  if (Names().rule_crc == 0 || Names().rule_crc_valid == 0) return;
  // The CRC is stored in the property's handle value. The separate valid flag lets a stored CRC of
  // zero be told apart from a missing property, since both read back as null.
  SetWindowPropEx(wnd, CrcProp(), reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(crc)));
  SetWindowPropEx(wnd, CrcValidProp(), reinterpret_cast<HANDLE>(1));
}

void RemoveCrcProps(HWND wnd) noexcept {
  if (Names().rule_crc != 0) RemoveWindowPropEx(wnd, CrcProp());
  if (Names().rule_crc_valid != 0) RemoveWindowPropEx(wnd, CrcValidProp());
}

// The caption; a window of another thread is asked with a bound, so a hung
// window costs at most that.
std::wstring CaptionOf(HWND wnd) {
  wchar_t text[512] = {};
  // On the window's own thread GetWindowTextW answers directly. The buffer holds at most 511
  // characters plus a terminator.
  if (GetWindowThreadProcessId(wnd, nullptr) == GetCurrentThreadId()) {
    const int n = GetWindowTextW(wnd, text, 512);
    return std::wstring(text, n > 0 ? static_cast<std::size_t>(n) : 0);
  }
  DWORD_PTR copied = 0;
  // SMTO_ABORTIFHUNG returns at once for a hung window, and SMTO_BLOCK keeps this thread from
  // handling other sent messages while it waits. A failure or a timeout gives an empty caption.
  if (!SendMessageTimeoutW(wnd, WM_GETTEXT, 512, reinterpret_cast<LPARAM>(text),
                           SMTO_ABORTIFHUNG | SMTO_BLOCK, kCaptionTimeoutMs, &copied)) {
    return {};
  }
  // The length is capped at 511 so it never runs past the characters the buffer holds before its
  // terminator.
  return std::wstring(text, std::min<std::size_t>(copied, 511));
}

bool SameProcess(HWND wnd) noexcept {
  DWORD pid = 0;
  GetWindowThreadProcessId(wnd, &pid);
  return pid == GetCurrentProcessId();
}

// conhost.exe draws the console window, but the system names the console's
// client as its process: the window the hooks remembered counts as ours.
bool OwnWindow(HWND wnd) noexcept {
  return SameProcess(wnd) || (wnd != nullptr && wnd == RememberedConsoleWindow());
}

bool IsMdiChildWindow(HWND wnd) noexcept {
  // A child counts as an MDI child when it has the MDI-child extended style. It also counts when
  // it is a WS_CHILD window with a full caption (both title bar and border bits) and no popup
  // style.
  const LONG_PTR style = GetWindowLongPtrW(wnd, GWL_STYLE);
  const LONG_PTR ex_style = GetWindowLongPtrW(wnd, GWL_EXSTYLE);
  return (ex_style & WS_EX_MDICHILD) != 0 ||
         ((style & WS_CHILD) && (style & WS_CAPTION) == WS_CAPTION && !(style & WS_POPUP));
}

void TellWindow(HWND wnd, WPARAM code, LPARAM lparam) noexcept {
  // When only the message hook runs, a posted message is the one the hook can see. Otherwise a
  // notify message is sent, which does not wait when the window belongs to another thread.
  if (CurrentHookModes().get_message_only) {
    PostMessageW(wnd, ServiceMessage(), code, lparam);
  } else {
    SendNotifyMessageW(wnd, ServiceMessage(), code, lparam);
  }
}

// Asks the window's own thread to offer the window to the dispatcher. A
// thread that runs the library's window-procedure hooks takes the sent
// check; any other thread (outside explorer.exe, or one whose first message
// has not come yet) would never see a sent one, so it is posted the deferred
// check, which the message hook takes on every thread. That is how a window
// made before the library came into its process, or before the rule table
// was read, still gets its rule.
void AskWindowToCheckItself(HWND wnd) noexcept {
  if (CurrentHookModes().get_message_only ||
      ThreadHasWindowProcHooks(GetWindowThreadProcessId(wnd, nullptr))) {
    TellWindow(wnd, service::kCheckCandidate, 0);
  } else {
    PostMessageW(wnd, ServiceMessage(), service::kDeferredCheck, 0);
  }
}

std::wstring RuleNameOf(IWindowExtender* extender) {
  // The result is empty when there is no extender or it exposes no handler. Otherwise it is the
  // window_rule_name parameter, empty when that is unset.
  ComPtr<IWindowHandler> handler;
  if (extender == nullptr || FAILED(extender->QueryInterface(__uuidof(IWindowHandler), &handler)))
    return {};
  return handler->GetParamDefault(L"window_rule_name", L"");
}

}  // namespace

// ---- Registries of other modules ------------------------------------------------

bool RegisterVisibilityCallback(VisibilityCallback callback) noexcept {
  if (callback == nullptr) return false;
  return g_visibility_callbacks.Add(callback);
}

void UnregisterVisibilityCallback(VisibilityCallback callback) noexcept {
  g_visibility_callbacks.RemoveIf([&](VisibilityCallback c) { return c == callback; });
}

bool RegisterToolboxCriterion(const ToolboxCriterion& criterion) noexcept {
  if (criterion.is_proper_window == nullptr || criterion.toolbox_class_name == nullptr)
    return false;
  return g_toolbox_criteria.Add(criterion);
}

void UnregisterToolboxCriterion(const ToolboxCriterion& criterion) noexcept {
  // The criterion is matched by its window test alone, so the class name passed in plays no part.
  g_toolbox_criteria.RemoveIf(
      [&](const ToolboxCriterion& c) { return c.is_proper_window == criterion.is_proper_window; });
}

// ---- Construction ---------------------------------------------------------------------

RuleDispatcher::RuleDispatcher() : AbstractPlugin(kRuleDispatcherName) {
  // If the list cannot be made, construction throws before any critical section is initialised.
  // The destructor deletes the same five sections.
  extenders_ = framework::MakeCom<framework::WindowExtenders>();
  if (!extenders_) throw std::bad_alloc();
  for (CRITICAL_SECTION* cs :
       {&extenders_lock_, &window_list_lock_, &captions_lock_, &params_lock_, &mapping_lock_}) {
    InitializeCriticalSection(cs);
  }
  framework::EnsureWindowExtenderClass();
}

RuleDispatcher::~RuleDispatcher() {
  // Windows still listed lose their CRC properties, so no later recheck reads a CRC this
  // dispatcher set.
  for (HWND wnd : window_list_) {
    if (IsWindow(wnd)) RemoveCrcProps(wnd);
  }
  for (CRITICAL_SECTION* cs :
       {&extenders_lock_, &window_list_lock_, &captions_lock_, &params_lock_, &mapping_lock_}) {
    DeleteCriticalSection(cs);
  }
}

void* RuleDispatcher::FindInterface(REFIID riid) noexcept {
  // The two interfaces the dispatcher implements itself are looked up first; any other interface
  // goes to the base plug-in.
  if (void* found = framework::FindInterfaceIn<framework::IWindowExtenderOwner,
                                               framework::IServerMessageRedirector>(this, riid)) {
    return found;
  }
  return AbstractPlugin::FindInterface(riid);
}

ComPtr<IPlugin> CreateRuleDispatcher() noexcept {
  ComPtr<RuleDispatcher> dispatcher = framework::MakeCom<RuleDispatcher>();
  // When allocation fails, this factory adds no plug-in to CreateRegisteredPlugins' result.
  if (!dispatcher) return nullptr;
  return ComPtr<IPlugin>(static_cast<IPlugin*>(dispatcher.Get()));
}

bool EnsureRuleDispatcherPlugin() noexcept {
  // The static makes the registration happen once, however often this function is called.
  static const bool registered = RegisterPluginFactory(&CreateRuleDispatcher);
  return registered;
}

namespace {
// Registered while the library's modules are initialised, before the
// application is made.
const bool g_dispatcher_registered = EnsureRuleDispatcherPlugin();
}  // namespace

// ---- Shared memory ----------------------------------------------------------------------

std::shared_ptr<const MappingView> RuleDispatcher::RuleTable() noexcept {
  // The view is returned as a shared pointer copied under the lock, so the caller's view stays
  // alive after the dispatcher resets or replaces its own.
  Lock lock(mapping_lock_);
  return table_;
}

std::shared_ptr<const MappingView> RuleDispatcher::ServiceBlock() noexcept {
  Lock lock(mapping_lock_);
  return service_;
}

bool RuleDispatcher::ReadSettings() noexcept {
  std::shared_ptr<const MappingView> service = ServiceBlock();
  // The service block is opened only when none is held. Its bytes then give the pattern library
  // its product folder, and a non-zero flag at the event-log offset turns the event log on; a
  // value that cannot be read counts as zero.
  if (!service) {
    service = MappingView::OpenServiceBlock();
    if (!service) return false;
    Lock lock(mapping_lock_);
    service_ = service;
  }
  const auto bytes = service->Bytes();
  ProcessPatternLibrary().SetProductFolderFromServiceBlock(bytes.data(), bytes.size());
  SetLibraryEventLogEnabled(service->Read32(control::kServiceEventLogOffset).value_or(0) != 0);
  return true;
}

bool RuleDispatcher::LoadRuleTable() noexcept {
  std::shared_ptr<const MappingView> service = ServiceBlock();
  if (service) {
    // A zero id or a table that fails to open leaves the current table in place. The result says
    // whether any table is held, old or new.
    const std::uint32_t id = service->Read32(control::kServiceRuleTableIdOffset).value_or(0);
    if (id != 0) {
      // Only a valid block replaces the table in force.
      if (auto table = MappingView::OpenRuleTable(id)) {
        Lock lock(mapping_lock_);
        table_ = std::move(table);
      }
    }
  }
  return RuleTable() != nullptr;
}

// Makes this dispatcher the process hook that the hook procedures consult.
void RuleDispatcher::Publish() noexcept { SetProcessHook(static_cast<ProcessHook*>(this)); }

// ---- The plug-in ----------------------------------------------------------------------------

void RuleDispatcher::Init(framework::IItem* owner) noexcept {
  AbstractPlugin::Init(owner);
  // The dispatcher starts serving (published and active) only when the settings are read and a
  // table loads. Otherwise it waits for the MainRegistered command.
  if (auto service = MappingView::OpenServiceBlock()) {
    Lock lock(mapping_lock_);
    service_ = std::move(service);
  }
  if (!ServiceBlock() || !ReadSettings()) return;
  if (LoadRuleTable()) {
    Publish();
    active_.store(true);
  }
}

void RuleDispatcher::CloseAllExtenders() noexcept {
  std::vector<ComPtr<IWindowExtender>> all;
  try {
    // The list is copied and cleared under its lock. With the keys cleared, the rebuild leaves
    // every bit zero, so the hooks stop looking for extenders.
    Lock lock(extenders_lock_);
    for (int i = 0; i < extenders_->Count(); ++i) all.push_back(extenders_->GetItemByIndex(i));
    extenders_->Clear();
    extended_keys_.clear();
    RebuildExtendedBits();
  } catch (...) {
    LogCaught("RuleDispatcher::CloseAllExtenders");
  }
  // Each extender is closed outside the list lock, newest first, under exclusive access to it.
  for (auto it = all.rbegin(); it != all.rend(); ++it) {
    if (!*it) continue;
    framework::ExclusiveAccess access(*it->Get());
    (*it)->Unbind();
    (*it)->Done();  // lets go of the window: it keeps its own procedure
  }
}

void RuleDispatcher::ForgetAllWindows() noexcept {
  std::vector<HWND> listed;
  try {
    {
      Lock lock(window_list_lock_);
      // The list is swapped out under its lock, so properties are removed without that lock held.
      // Captions and pending parameters are then cleared, each under its own lock in turn.
      listed.swap(window_list_);
    }
    for (HWND wnd : listed) {
      if (IsWindow(wnd)) RemoveCrcProps(wnd);
    }
    {
      Lock lock(captions_lock_);
      captions_.clear();
    }
    Lock lock(params_lock_);
    params_.clear();
  } catch (...) {
    LogCaught("RuleDispatcher::ForgetAllWindows");
  }
}

void RuleDispatcher::Done() noexcept {
  // The extenders are closed, then serving stops and the hook, the pattern library and the views
  // are dropped before the base class lets go of the owner.
  CloseAllExtenders();
  active_.store(false);
  // The process hook is cleared only while it still points at this dispatcher, so a hook published
  // by another instance stays.
  if (GetProcessHook().Get() == static_cast<ProcessHook*>(this)) SetProcessHook(nullptr);
  ProcessPatternLibrary().Done();
  {
    Lock lock(mapping_lock_);
    table_.reset();
    service_.reset();
  }
  AbstractPlugin::Done();
}

void RuleDispatcher::OnUnloaded() noexcept {
  // The library may be taken out of the process from here on, and its
  // detach notification runs under the loader lock, where neither a window
  // call nor FreeLibrary belongs: the windows' rule checksums and
  // "pcre64.dll" go now. No extender is left to close: each counts as a
  // running call of the library, and this runs only once none runs. The
  // table and the service block are plain memory and stay; the next
  // registration (command 33) makes the dispatcher serve again, and the
  // pattern library loads on the next match.
  active_.store(false);
  ForgetAllWindows();
  ProcessPatternLibrary().UnloadModule();
}

void RuleDispatcher::OnMessageFromServer(int command_code, std::string_view command_data) noexcept {
  using control::PluginCommand;
  try {
    switch (static_cast<PluginCommand>(command_code)) {
      case PluginCommand::RuleTableChanged:
        // LoadRuleTable is true while any table is held, so a failed reload still rechecks the
        // windows against the old table.
        if (LoadRuleTable() && active_.load()) RecheckAllWindows();
        return;
      case PluginCommand::MainUnregistered: {
        // Serving stops first, so no new extender is made while WithdrawAll asks each extended
        // window to unregister. Without a table, RegisterWindow returns at once.
        active_.store(false);
        {
          Lock lock(mapping_lock_);
          table_.reset();
        }
        WithdrawAll();
        PurgeDeadWindows();
        ForgetConsoleWindow();
        return;
      }
      case PluginCommand::OptionChanged:
        // A change to the event-log option rereads the settings. A change to the other option
        // rechecks the windows, but only in explorer.
        if (command_data == control::kOptionEventLogEnabled) {
          ReadSettings();
        } else if (command_data == control::kOptionFoliantEnabled &&
                   CurrentProcessFlags().explorer) {
          RecheckAllWindows();
        }
        return;
      case PluginCommand::MainRegistered:
        // A table already held is kept, and one is loaded only when none is held. The dispatcher
        // then publishes, serves and rechecks every window, so windows made earlier get their
        // rule.
        AnnounceConsoleWindow();
        if (!ReadSettings()) return;
        if (!RuleTable()) {
          if (!LoadRuleTable()) return;
        }
        Publish();
        active_.store(true);
        RecheckAllWindows();
        return;
      case PluginCommand::LibraryUnloading:
        // An unload without the withdrawal before it (the control program
        // ended before this client registered, or the client unloaded on
        // its own) would leave every extender in place, and each keeps the
        // library in the process: withdrawn here then, as command 3 does.
        if (active_.exchange(false)) WithdrawAll();
        {
          Lock lock(mapping_lock_);
          service_.reset();
        }
        SetThreadDetachCallbackEnabled(false);
        // Thread-detach callbacks are switched off and this thread's hook list is emptied.
        if (ThreadHookList* list = CurrentThreadHooks()) list->Clear();
        return;
      default:
        return;
    }
  } catch (...) {
    LogCaught("RuleDispatcher::OnMessageFromServer");
  }
}

void RuleDispatcher::OnMessageFromServer(HWND receiver_wnd, std::wstring_view receiver,
                                         int command_code, std::string_view command_data) noexcept {
  // A command is passed on only when the receiving window has an extender that is also a
  // redirector; otherwise it is dropped.
  ComPtr<IWindowExtender> extender = ExtenderOf(receiver_wnd);
  ComPtr<framework::IServerMessageRedirector> redirector;
  if (extender && SUCCEEDED(extender.As(&redirector))) {
    redirector->OnMessageFromServer(receiver_wnd, receiver, command_code, command_data);
  }
}

// ---- Lists ---------------------------------------------------------------------------------

bool RuleDispatcher::InWindowList(HWND wnd) noexcept {
  Lock lock(window_list_lock_);
  return std::find(window_list_.begin(), window_list_.end(), wnd) != window_list_.end();
}

bool RuleDispatcher::IsRegistered(HWND wnd) noexcept { return InWindowList(wnd); }

std::size_t RuleDispatcher::RegisteredCount() noexcept {
  Lock lock(window_list_lock_);
  return window_list_.size();
}

std::size_t RuleDispatcher::CaptionEntryCount() noexcept {
  Lock lock(captions_lock_);
  return captions_.size();
}

int RuleDispatcher::CaptionChangeCount(HWND wnd) noexcept {
  Lock lock(captions_lock_);
  auto it = captions_.find(wnd);
  // The result is -1 when the window has no caption entry.
  return it == captions_.end() ? -1 : it->second.change_count;
}

std::uint32_t RuleDispatcher::RuleTableId() noexcept {
  auto table = RuleTable();
  return table ? table->Id() : 0;
}

std::wstring RuleDispatcher::ListProblems() noexcept {
  std::wstring out;
  try {
    // Problems are reported as one text of items ending in "; ", which is empty when there are
    // none. Each list is copied or read under its own lock, so the checks look at snapshots taken
    // at different moments.
    const framework::Handles extended = GetExtendedWindowsList();
    std::vector<HWND> listed;
    std::size_t unbinding = 0;
    {
      Lock lock(window_list_lock_);
      listed = window_list_;
      unbinding = unbinding_.size();
    }
    for (HWND w : extended) {
      if (!IsWindow(w)) out += L"extender of a dead window; ";
      if (std::find(listed.begin(), listed.end(), w) == listed.end())
        out += L"extender of an unregistered window; ";
      if (HasWindowParams(w)) out += L"parameters waiting for an extended window; ";
    }
    // Sorting the copy puts duplicates next to each other, so adjacent_find finds any window
    // listed twice.
    std::sort(listed.begin(), listed.end());
    if (std::adjacent_find(listed.begin(), listed.end()) != listed.end())
      out += L"a window listed twice; ";
    if (unbinding != 0) out += L"windows left unbinding; ";
    Lock lock(captions_lock_);
    for (const auto& entry : captions_) {
      if (!IsWindow(entry.first)) {
        out += L"caption entry of a dead window; ";
        // Only the first dead caption entry is reported.
        break;
      }
    }
  } catch (...) {
    LogCaught("RuleDispatcher::ListProblems");
    // After an allocation failure, the text keeps what was gathered and adds this note.
    out += L"out of memory; ";
  }
  return out;
}

bool RuleDispatcher::WindowIsUnbinding(HWND wnd) noexcept {
  Lock lock(window_list_lock_);
  return std::find(unbinding_.begin(), unbinding_.end(), wnd) != unbinding_.end();
}

bool RuleDispatcher::HasWindowParams(HWND wnd) noexcept {
  Lock lock(params_lock_);
  return std::any_of(params_.begin(), params_.end(), [&](const auto& e) { return e.first == wnd; });
}

std::wstring RuleDispatcher::TakePendingParams(HWND wnd, bool remove) {
  Lock lock(params_lock_);
  auto it =
      std::find_if(params_.begin(), params_.end(), [&](const auto& e) { return e.first == wnd; });
  // A copy is returned, and `remove` decides whether the entry goes as well. A missing entry and
  // empty parameters both give an empty string.
  if (it == params_.end()) return {};
  std::wstring params = it->second;
  if (remove) params_.erase(it);
  return params;
}

void RuleDispatcher::SetPendingParams(HWND wnd, std::wstring params) {
  Lock lock(params_lock_);
  auto it =
      std::find_if(params_.begin(), params_.end(), [&](const auto& e) { return e.first == wnd; });
  // There is at most one entry per window, and a new value overwrites the old one.
  if (it != params_.end()) {
    it->second = std::move(params);
  } else {
    params_.emplace_back(wnd, std::move(params));
  }
}

void RuleDispatcher::RemovePendingParams(HWND wnd) {
  Lock lock(params_lock_);
  std::erase_if(params_, [&](const auto& e) { return e.first == wnd; });
}

namespace {
unsigned BucketOf(HWND wnd) noexcept {
  // The window's hash is multiplied and shifted down so that each window falls into one of 256
  // buckets. Different windows can share a bucket, so a set bit only means "may be extended".
  return (framework::WindowHash(wnd) * 2654435761u) >> 24;  // 0..255
}
}  // namespace

bool RuleDispatcher::MayBeExtended(HWND wnd) const noexcept {
  const unsigned bucket = BucketOf(wnd);
  // bucket >> 6 picks one of four 64-bit words and bucket & 63 picks the bit in it; bucket 200,
  // for example, is word 3, bit 8. The acquire load pairs with the release store in the rebuild.
  return (extended_bits_[bucket >> 6].load(std::memory_order_acquire) >> (bucket & 63)) & 1;
}

void RuleDispatcher::NoteExtended(HWND wnd) noexcept {
  try {
    // This runs under extenders_lock_, which guards extended_keys_, from CreateExtender.
    extended_keys_.push_back(wnd);
  } catch (...) {
    // Without its key the bit below still holds; a later rebuild may drop
    // it, and then the hooks miss this window's extender until it closes.
    LogCaught("RuleDispatcher::NoteExtended");
  }
  const unsigned bucket = BucketOf(wnd);
  extended_bits_[bucket >> 6].fetch_or(std::uint64_t{1} << (bucket & 63),
                                       std::memory_order_acq_rel);
}

void RuleDispatcher::RebuildExtendedBits() noexcept {
  std::array<std::uint64_t, 4> bits{};
  // The bits are recomputed from the keys alone, so a bucket stays set while any remaining window
  // falls into it.
  for (HWND w : extended_keys_) {
    const unsigned bucket = BucketOf(w);
    bits[bucket >> 6] |= std::uint64_t{1} << (bucket & 63);
  }
  for (std::size_t i = 0; i < bits.size(); ++i)
    extended_bits_[i].store(bits[i], std::memory_order_release);
}

bool RuleDispatcher::IsWindowExtended(HWND wnd) noexcept {
  // A clear bit answers without taking the lock; a set bit leads to the locked lookup.
  if (!MayBeExtended(wnd)) return false;
  Lock lock(extenders_lock_);
  return extenders_->GetItemIndexByWnd(wnd) >= 0;
}

ComPtr<IWindowExtender> RuleDispatcher::ExtenderOf(HWND wnd) noexcept {
  if (!MayBeExtended(wnd)) return nullptr;
  Lock lock(extenders_lock_);
  return extenders_->GetItemByWnd(wnd);
}

ComPtr<ExtenderHooks> RuleDispatcher::GetWindowExtender(HWND wnd) noexcept {
  ComPtr<IWindowExtender> extender = ExtenderOf(wnd);
  // Only extenders of the framework's own class come back as ExtenderHooks; any other kind gives
  // null.
  auto* own = dynamic_cast<framework::WindowExtender*>(extender.Get());
  return own ? ComPtr<ExtenderHooks>(static_cast<ExtenderHooks*>(own)) : nullptr;
}

framework::Handles RuleDispatcher::GetExtendedWindowsList() noexcept {
  framework::Handles out;
  try {
    Lock lock(extenders_lock_);
    for (int i = 0; i < extenders_->Count(); ++i) {
      if (auto e = extenders_->GetItemByIndex(i)) out.push_back(e->GetWnd());
    }
  } catch (...) {
    LogCaught("RuleDispatcher::GetExtendedWindowsList");
  }
  return out;
}

void RuleDispatcher::SendToControlProgram(int code, const std::string& data) noexcept {
  // Nothing is sent while there is no messenger client.
  if (ComPtr<IMessengerClient> client = CurrentMessengerClient()) {
    client->SendMessage(std::wstring_view(), code, std::string_view(data), 0, nullptr,
                        framework::siMain);
  }
}

// ---- Registration and matching ---------------------------------------------------------------

void RuleDispatcher::RegisterWindow(HWND wnd, ExtensionReason reason) noexcept {
  try {
    std::shared_ptr<const MappingView> table = RuleTable();
    // Without a table, or for a null window, nothing is registered.
    if (!table || wnd == nullptr) return;
    const bool caption_changed = reason == ExtensionReason::CaptionChanged;
    const bool listed = InWindowList(wnd);
    // A listed window with pending parameters already waits for its extender, so it is matched
    // again only when its caption changed.
    if (listed && !caption_changed && HasWindowParams(wnd)) return;
    // A first registration lists the window and records its caption with the current tick count;
    // an empty caption makes no entry.
    if (!listed) {
      {
        Lock lock(window_list_lock_);
        window_list_.push_back(wnd);
      }
      std::wstring caption = CaptionOf(wnd);
      if (!caption.empty()) {
        Lock lock(captions_lock_);
        captions_[wnd] = CaptionData{std::move(caption), 0, GetTickCount(), 0};
      }
    }
    const MatchKind kind = caption_changed ? MatchKind::CaptionChanged : MatchKind::Offered;
    WindowInfo info = FillWindowInfo(wnd, false);
    const MatchResult match = MatchWindowRule(info, table->Bytes(), ProcessMatchContext());
    std::string log_data;
    // A report for the control program is built only when a rule matched. It is also needed only
    // on a first registration, a caption change, or a match that carries parameters.
    if (CurrentMessengerClient() && match.info.rule_type != RuleType::None &&
        (!listed || caption_changed || !match.params.empty())) {
      log_data = PackRuleReport(info, match.info);
    }
    ApplyMatch(kind, info, match.params, match.info, log_data);
  } catch (...) {
    LogCaught("RuleDispatcher::RegisterWindow");
  }
}

void RuleDispatcher::ApplyMatch(MatchKind kind, const WindowInfo& info, const std::string& params,
                                const RuleInfo& rule, const std::string& log_data) noexcept {
  try {
    HWND wnd = reinterpret_cast<HWND>(info.wnd);
    // A window that went away between matching and applying is unregistered instead.
    if (!IsWindow(wnd)) {
      UnregisterWindow(wnd, unreg::kNoLongerExists);
      return;
    }
    switch (kind) {
      case MatchKind::Offered:
        ApplyOfferedMatch(wnd, info, params, rule, log_data);
        return;
      case MatchKind::CaptionChanged:
        ApplyCaptionMatch(wnd, params, rule, log_data);
        return;
    }
  } catch (...) {
    LogCaught("RuleDispatcher::ApplyMatch");
  }
}

void RuleDispatcher::ApplyOfferedMatch(HWND wnd, const WindowInfo& info, const std::string& params,
                                       const RuleInfo& rule, const std::string& log_data) {
  // Parameters mean a rule matched: the CRC goes on the window, and the parameters, converted from
  // ANSI, wait until the window is visible. No parameters means no rule, so any CRC properties are
  // removed.
  if (!params.empty()) {
    SetCrcProps(wnd, rule.params_crc);
    // Notes ("NOTES") goes on building its frame window after it is first
    // offered to us; the pause gives it that time before the window is queued
    // for its extender.
    if (info.window_class == "NOTES") Sleep(150);
    SetPendingParams(wnd, FromAnsi(params));
    NoteDockStep(DockStep::Matched, wnd);
  } else {
    RemoveCrcProps(wnd);
  }
  if (!log_data.empty()) {
    SendToControlProgram(static_cast<int>(control::ClientCommand::WindowGotRule), log_data);
  }
}

void RuleDispatcher::ApplyCaptionMatch(HWND wnd, const std::string& params, const RuleInfo& rule,
                                       const std::string& log_data) {
  ComPtr<IWindowExtender> extender = ExtenderOf(wnd);
  const std::string current = extender ? ToAnsi(RuleNameOf(extender.Get())) : std::string();
  // The caption rule's name and the current extender's rule name (empty without an extender) are
  // compared by DecideCaptionRule. With no_more_checks set, the caption entry, created if missing,
  // gets kNoMoreCaptionChecks as its change count; with stop set, nothing else changes.
  const CaptionRuleDecision decision = DecideCaptionRule(CaptionRuleName(rule), current);
  if (decision.no_more_checks) {
    Lock lock(captions_lock_);
    captions_[wnd].change_count = kNoMoreCaptionChecks;
  }
  if (decision.stop) return;
  // A current extender is closed as kCaptionRule, which keeps OnClose from unregistering the
  // window; without one, the old pending parameters are dropped. The new parameters then wait for
  // visibility, as an offered match does.
  if (extender) {
    OnClose(extender.Get(), unreg::kCaptionRule);
  } else {
    RemovePendingParams(wnd);
  }
  SetPendingParams(wnd, FromAnsi(params));
  SetCrcProps(wnd, rule.params_crc);
  if (!log_data.empty()) {
    SendToControlProgram(static_cast<int>(control::ClientCommand::RuleByCaption), log_data);
  }
}

void RuleDispatcher::CheckVisibleWindow(HWND wnd, bool ignore_visibility) noexcept {
  try {
    // A hidden window counts as visible when any registered callback says so, and the first
    // callback that does ends the search.
    bool visible = ignore_visibility || IsWindowVisible(wnd);
    if (!visible) {
      for (VisibilityCallback cb : g_visibility_callbacks.Snapshot()) {
        if (cb(wnd)) {
          visible = true;
          break;
        }
      }
    }
    if (!visible) return;
    // The parameters are read without removing them. A window with none needs nothing, and the
    // entry goes only just before the extender is made.
    std::wstring params = TakePendingParams(wnd, false);
    if (params.empty()) return;
    // The first criterion whose test holds appends "\toolbox=" and its class name to the
    // parameters.
    for (const ToolboxCriterion& c : g_toolbox_criteria.Snapshot()) {
      if (c.is_proper_window(wnd)) {
        params += L"\\toolbox=";
        params += c.toolbox_class_name;
        break;
      }
    }
    RemovePendingParams(wnd);
    CreateExtender(wnd, params);
  } catch (...) {
    LogCaught("RuleDispatcher::CheckVisibleWindow");
  }
}

void RuleDispatcher::CreateExtender(HWND wnd, const std::wstring& params) noexcept {
  ComPtr<IWindowExtender> created;
  try {
    Lock lock(extenders_lock_);
    // A hook that found the dispatcher serving may get here after the
    // control program's withdrawal (command 3) has gone through the list:
    // an extender made now would never be withdrawn, and as a running call
    // of the library it would keep the library in the process for good.
    // The withdrawal clears the flag before it takes the list, under this
    // lock: an extender is either on its list or not made.
    if (active_.load() && extenders_->GetItemIndexByWnd(wnd) < 0) {
      ComPtr<framework::IItem> item =
          framework::CreateItem(framework::kWindowExtenderClassName, params);
      ComPtr<IWindowExtender> extender;
      if (item && SUCCEEDED(item.As(&extender))) {
        extenders_->AddByWnd(extender.Get(), wnd);
        NoteExtended(wnd);
        created = extender;
      }
    }
  } catch (...) {
    LogCaught("RuleDispatcher::CreateExtender");
  }
  // Init, Bind and AttachWindow run after the list lock is left, under exclusive access to the new
  // extender. Dropping the local reference then leaves the list's reference.
  if (created) {
    {
      framework::ExclusiveAccess access(*created.Get());
      created->Init(static_cast<framework::IWindowExtenderOwner*>(this));
      created->Bind();
      created->AttachWindow(wnd);
    }
    created.Reset();
  }
  // Every call, whether or not it made an extender, ends by dropping extenders of windows that no
  // longer exist.
  PurgeDeadWindows();
}

void RuleDispatcher::PurgeDeadWindows() noexcept {
  try {
    std::vector<HWND> dead;
    {
      Lock lock(extenders_lock_);
      for (int i = extenders_->Count() - 1; i >= 0; --i) {
        ComPtr<IWindowExtender> e = extenders_->GetItemByIndex(i);
        HWND w = e ? e->GetWnd() : nullptr;
        if (w != nullptr && !IsWindow(w)) dead.push_back(w);
      }
    }
    // After leaving the extender lock: unregistering takes the other locks.
    for (HWND w : dead) UnregisterWindow(w, unreg::kNoLongerExists);
    Lock lock(captions_lock_);
    // Caption entries of dead windows go too, whether or not those windows had an extender.
    std::erase_if(captions_, [](const auto& entry) { return !IsWindow(entry.first); });
  } catch (...) {
    LogCaught("RuleDispatcher::PurgeDeadWindows");
  }
}

// ---- Closing -----------------------------------------------------------------------------------

void RuleDispatcher::OnClose(IWindowExtender* extender, int unreg_kind) noexcept {
  if (extender == nullptr) return;
  try {
    // This extra reference keeps the extender alive after the list lets go of it.
    ComPtr<IWindowExtender> keep(extender);
    HWND wnd = extender->GetWnd();
    bool registered = false;
    {
      Lock lock(window_list_lock_);
      // The window stays in unbinding_ for the whole close, which WindowIsUnbinding reports. A
      // caption-rule close leaves the window registered so it can take its new parameters.
      if (std::find(unbinding_.begin(), unbinding_.end(), wnd) == unbinding_.end())
        unbinding_.push_back(wnd);
      registered = unreg_kind != unreg::kCaptionRule &&
                   std::find(window_list_.begin(), window_list_.end(), wnd) != window_list_.end();
    }
    {
      Lock lock(extenders_lock_);
      // Only an entry that is this very extender is removed, so a newer extender of the same
      // window stays on the list.
      if (extenders_->GetItemByWnd(wnd).Get() == extender) {
        extenders_->DeleteByWnd(wnd);
        std::erase(extended_keys_, wnd);
        RebuildExtendedBits();
      }
    }
    {
      // Parts that keep state on the window ask why they are detached.
      framework::DetachKindScope why(unreg_kind);
      framework::ExclusiveAccess access(*extender);
      extender->DetachWindow();
      extender->Unbind();
      extender->Done();
    }
    // UnregisterWindow now finds no extender for the window, so it removes the window's entries
    // instead of closing again.
    if (registered) UnregisterWindow(wnd, unreg_kind);
    Lock lock(window_list_lock_);
    std::erase(unbinding_, wnd);
  } catch (...) {
    LogCaught("RuleDispatcher::OnClose");
  }
}

void RuleDispatcher::UnregisterWindow(HWND wnd, int unreg_kind) noexcept {
  try {
    // With an extender present, OnClose does the closing and calls back here once the extender is
    // gone.
    if (ComPtr<IWindowExtender> extender = ExtenderOf(wnd)) {
      // Inside its window procedure the extender closes itself (its detach
      // handling retries).
      if (extender->WindowProcNestingCount() == 0) OnClose(extender.Get(), unreg_kind);
      return;
    }
    {
      Lock lock(captions_lock_);
      captions_.erase(wnd);
    }
    {
      Lock lock(window_list_lock_);
      // Without an extender, the caption, list entry, pending parameters and CRC properties go
      // while the window is marked as unbinding.
      if (std::find(unbinding_.begin(), unbinding_.end(), wnd) == unbinding_.end())
        unbinding_.push_back(wnd);
      std::erase(window_list_, wnd);
    }
    RemovePendingParams(wnd);
    if (IsWindow(wnd)) RemoveCrcProps(wnd);
    {
      Lock lock(window_list_lock_);
      std::erase(unbinding_, wnd);
    }
    // After a rule change, a window that still exists is offered again at once, with the check
    // forced.
    if (unreg_kind == unreg::kRuleChanged && IsWindow(wnd)) {
      ProcessWindowCandidate(wnd, ExtensionReason::Default, ServiceMessage(), true);
    }
  } catch (...) {
    LogCaught("RuleDispatcher::UnregisterWindow");
  }
}

// ---- Caption changes -----------------------------------------------------------------------

void RuleDispatcher::OnCaptionChanged(HWND wnd, UINT msg, LPARAM lparam) noexcept {
  try {
    // Only a serving dispatcher reacts, and only for a registered candidate window without the
    // property that turns off re-matching.
    if (!active_.load() || wnd == nullptr || !IsWindowCandidate(wnd) || !InWindowList(wnd)) return;
    if (Names().no_rematch_on_caption != 0 &&
        GetWindowPropEx(wnd, MAKEINTATOM(Names().no_rematch_on_caption)) != nullptr) {
      return;
    }
    bool have_entry = false;
    bool read = false;
    {
      Lock lock(captions_lock_);
      auto it = captions_.find(wnd);
      if (it != captions_.end()) {
        have_entry = true;
        // With an entry, WM_SETTEXT carries the new text in lparam. Any other message reads the
        // caption only when MayReadCaption allows it at this tick.
        if (msg != WM_SETTEXT) {
          if (!MayReadCaption(it->second, GetTickCount())) return;
          read = true;
        }
      } else {
        // A window with no caption entry gets one and is matched again without its caption being
        // read.
        captions_[wnd] = CaptionData{std::wstring(), 1, GetTickCount(), 0};
      }
    }
    bool rematch = !have_entry;
    if (have_entry) {
      std::wstring caption;
      if (read) {
        caption = CaptionOf(wnd);
      } else if (lparam != 0) {
        if (IsWindowUnicode(wnd)) {
          const auto* text = reinterpret_cast<const wchar_t*>(lparam);
          // Unicode text is read up to the first terminator, scanning at most 32767 characters.
          caption.assign(text, wcsnlen(text, 32767));
        } else {
          // The text may be ANSI: the window has taken it by now, so it is
          // read back rather than guessed at.
          caption = CaptionOf(wnd);
        }
      }
      // WM_SETTEXT with a null text is legal: it reads as an empty caption.
      if (caption.empty()) return;
      // The shell-experience process on Windows 10 or later passes `always` to TakeNewCaption,
      // which decides whether the new caption calls for a rematch.
      const bool always =
          CurrentProcessFlags().shell_experience && CurrentWindowsVersion().win10_or_later;
      Lock lock(captions_lock_);
      auto it = captions_.find(wnd);
      // The lock was left while the caption was read, so the entry is looked up again.
      if (it == captions_.end()) return;  // unregistered meanwhile
      rematch = TakeNewCaption(it->second, caption, always);
    }
    // The caption lock is left before the window is matched again.
    if (rematch) ProcessWindowCandidate(wnd, ExtensionReason::CaptionChanged, msg, false);
  } catch (...) {
    LogCaught("RuleDispatcher::OnCaptionChanged");
  }
}

// ---- Re-checks
// -----------------------------------------------------------------------------------

RuleInfo RuleDispatcher::GetWindowRuleInfo(HWND wnd) noexcept {
  std::shared_ptr<const MappingView> table = RuleTable();
  // Without a table the rule info is empty.
  if (!table) return {};
  return MatchWindowRule(FillWindowInfo(wnd, false), table->Bytes(), ProcessMatchContext()).info;
}

void RuleDispatcher::RecheckWindow(HWND wnd, bool force) noexcept {
  try {
    if (wnd == nullptr || !IsWindow(wnd)) return;
    // had and stored come from the properties SetCrcProps wrote. A missing atom reads as no
    // property and a zero CRC.
    const bool had = Names().rule_crc_valid != 0 && GetWindowPropEx(wnd, CrcValidProp()) != nullptr;
    const auto stored = Names().rule_crc != 0
                            ? static_cast<std::uint32_t>(
                                  reinterpret_cast<std::uintptr_t>(GetWindowPropEx(wnd, CrcProp())))
                            : 0u;
    // Each action is sent to the window as a message, so its own thread does the work. Rematch
    // uses kRuleChanged, which UnregisterWindow follows with a new forced check of the window.
    switch (DecideRecheck(had, stored, GetWindowRuleInfo(wnd), force)) {
      case RecheckAction::Withdraw:
        TellWindow(wnd, service::kUnregister, unreg::kRuleWentAway);
        return;
      case RecheckAction::Rematch:
        TellWindow(wnd, service::kUnregister, unreg::kRuleChanged);
        return;
      case RecheckAction::Check:
        AskWindowToCheckItself(wnd);
        return;
      case RecheckAction::Nothing:
        return;
    }
  } catch (...) {
    LogCaught("RuleDispatcher::RecheckWindow");
  }
}

framework::Handles RuleDispatcher::CollectWindows() noexcept {
  struct Collector {
    RuleDispatcher* self;
    std::set<HWND> extended;
    std::set<HWND> seen;
    framework::Handles out;
    // Top-level windows are visited first, then every descendant of each one in child mode, where
    // only MDI children count. A window must belong to this process (or be the remembered console
    // window) and be a candidate; hidden windows count only when extended. seen keeps each window
    // once.
    void Visit(HWND w, bool child_mode) {
      if (child_mode && !IsMdiChildWindow(w)) return;
      if (!OwnWindow(w) || !IsWindowCandidate(w)) return;
      if (extended.count(w) == 0 && !IsWindowVisible(w)) return;
      if (seen.insert(w).second) out.push_back(w);
    }
  };
  Collector c{this, {}, {}, {}};
  try {
    for (HWND w : GetExtendedWindowsList()) c.extended.insert(w);
    EnumWindows(
        [](HWND w, LPARAM p) -> BOOL {
          auto* col = reinterpret_cast<Collector*>(p);
          try {
            col->Visit(w, false);
            EnumChildWindows(
                w,
                [](HWND child, LPARAM q) -> BOOL {
                  try {
                    reinterpret_cast<Collector*>(q)->Visit(child, true);
                  } catch (...) {
                    LogCaught("RuleDispatcher::CollectWindows");
                  }
                  // Returning TRUE keeps the enumeration going even after a window threw.
                  return TRUE;
                },
                p);
          } catch (...) {
            LogCaught("RuleDispatcher::CollectWindows");
          }
          return TRUE;
        },
        reinterpret_cast<LPARAM>(&c));
    // Extended windows the enumeration did not reach (another desktop, a
    // window being re-parented) are checked as well.
    for (HWND w : c.extended) {
      // These windows still have to exist and belong to the process.
      if (c.seen.count(w) == 0 && IsWindow(w) && OwnWindow(w) && c.seen.insert(w).second)
        c.out.push_back(w);
    }
  } catch (...) {
    LogCaught("RuleDispatcher::CollectWindows");
  }
  return c.out;
}

void RuleDispatcher::RecheckAllWindows() noexcept {
  // The check is not forced, so each window gets the action DecideRecheck picks from its stored
  // CRC.
  for (HWND w : CollectWindows()) RecheckWindow(w, false);
}

void RuleDispatcher::WithdrawAll() noexcept {
  const framework::Handles windows = GetExtendedWindowsList();
  // Windows are asked newest extender first. In message-hook-only mode the request is posted. A
  // window with the noninvasive property gets a sent message that waits at most 1000 ms, and every
  // other window gets a notify message.
  for (auto it = windows.rbegin(); it != windows.rend(); ++it) {
    HWND w = *it;
    if (CurrentHookModes().get_message_only) {
      PostMessageW(w, ServiceMessage(), service::kUnregister, unreg::kWithdrawAll);
    } else if (Names().noninvasive != 0 && GetPropW(w, MAKEINTATOM(Names().noninvasive))) {
      DWORD_PTR answer = 0;
      SendMessageTimeoutW(w, ServiceMessage(), service::kUnregister, unreg::kWithdrawAll,
                          SMTO_ABORTIFHUNG | SMTO_BLOCK, 1000, &answer);
    } else {
      SendNotifyMessageW(w, ServiceMessage(), service::kUnregister, unreg::kWithdrawAll);
    }
  }
}

}  // namespace vm::hooklib
