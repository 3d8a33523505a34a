#include "hooklib/core/hook_seams.h"

#include <atomic>

#include "hooklib/core/library.h"
#include "hooklib/core/published_objects.h"

namespace vm::hooklib {
namespace {

// Scopes of PublishedObjects now running, on all threads together.
//
// Why a reader never uses a released object: a reader counts itself in
// before it loads a pointer, and an owner swaps the pointer out before it
// looks at the count (all sequentially consistent). So either the reader's
// count comes first, and the owner sees it and waits, or the swap comes
// first, and the reader loads the new pointer, never the old one. The owner
// releases the old object once it has seen the count at zero: every reader
// that could have loaded the old pointer has left by then. A later reader
// may keep the count up while the owner waits, but only ever delays it.
std::atomic<long> g_reads{0};

// How long an owner waits for the scopes to end. They are short; one that
// does not end lies in a thread that was stopped inside it, and the object
// it may still point to is then left alive rather than released.
constexpr DWORD kReadWaitMs = 2000;

bool WaitForReads() noexcept {
  const ULONGLONG start = GetTickCount64();
  for (unsigned spins = 0; g_reads.load(std::memory_order_seq_cst) != 0; ++spins) {
    if (GetTickCount64() - start > kReadWaitMs) return false;
    if (spins < 64) {
      YieldProcessor();
    } else {
      Sleep(spins < 256 ? 0 : 1);
    }
  }
  return true;
}

// A process-wide interface reference that hook procedures on any thread read
// while its owner may replace it. Readers take their own reference inside a
// PublishedObjects scope; the common case (nothing published) costs one
// atomic load.
template <typename T>
class GlobalRef {
 public:
  void Set(T* value) noexcept {
    if (value) value->AddRef();
    T* old = ptr_.exchange(value, std::memory_order_seq_cst);
    if (old == nullptr) return;
    if (WaitForReads()) old->Release();
  }
  Microsoft::WRL::ComPtr<T> Get() noexcept {
    Microsoft::WRL::ComPtr<T> result;
    if (ptr_.load(std::memory_order_acquire) == nullptr) return result;
    PublishedObjects scope;
    result = Peek();
    return result;
  }
  // Only inside a PublishedObjects scope.
  T* Peek() const noexcept { return ptr_.load(std::memory_order_seq_cst); }

 private:
  std::atomic<T*> ptr_{nullptr};
};

GlobalRef<ProcessHook> g_process_hook;
GlobalRef<ApplicationHooks> g_application;
GlobalRef<MessengerHooks> g_messenger;
std::atomic<ApplicationFactory> g_application_factory{nullptr};

}  // namespace

PublishedObjects::PublishedObjects() noexcept { g_reads.fetch_add(1, std::memory_order_seq_cst); }
PublishedObjects::~PublishedObjects() { g_reads.fetch_sub(1, std::memory_order_seq_cst); }
ProcessHook* PublishedObjects::Dispatcher() const noexcept { return g_process_hook.Peek(); }
ApplicationHooks* PublishedObjects::Application() const noexcept { return g_application.Peek(); }
MessengerHooks* PublishedObjects::Messenger() const noexcept { return g_messenger.Peek(); }

void ForgetPublishedReads() noexcept { g_reads.store(0, std::memory_order_seq_cst); }

void SetProcessHook(ProcessHook* hook) noexcept { g_process_hook.Set(hook); }
Microsoft::WRL::ComPtr<ProcessHook> GetProcessHook() noexcept { return g_process_hook.Get(); }

void SetApplicationFactory(ApplicationFactory factory) noexcept {
  g_application_factory.store(factory);
}
ApplicationFactory CurrentApplicationFactory() noexcept { return g_application_factory.load(); }
void SetApplication(ApplicationHooks* application) noexcept { g_application.Set(application); }
Microsoft::WRL::ComPtr<ApplicationHooks> GetApplication() noexcept { return g_application.Get(); }

void SetMessenger(MessengerHooks* messenger) noexcept { g_messenger.Set(messenger); }
Microsoft::WRL::ComPtr<MessengerHooks> GetMessenger() noexcept { return g_messenger.Get(); }

}  // namespace vm::hooklib
