#pragma once
// Reads of the published objects (hook_seams.h) for the hooks' common path:
// a message hook runs for every message of every GUI thread, and taking a
// reference to each object it asks (a lock and two interlocked counts each)
// costs more than the rest of its work. Inside a PublishedObjects scope the
// raw pointers stay valid: an owner that withdraws or replaces an object
// releases it only once every scope that began before has ended.
//
// A scope is for short questions only (state, thread ids, lookups): nothing
// inside may publish or withdraw an object, or wait on another thread, or it
// would hold up the owner. To do more, take a reference (ComPtr) inside the
// scope and work with it after the scope has ended.
#include "hooklib/core/hook_seams.h"

namespace vm::hooklib {

class PublishedObjects {
 public:
  PublishedObjects() noexcept;
  ~PublishedObjects();
  PublishedObjects(const PublishedObjects&) = delete;
  PublishedObjects& operator=(const PublishedObjects&) = delete;

  ProcessHook* Dispatcher() const noexcept;
  ApplicationHooks* Application() const noexcept;
  MessengerHooks* Messenger() const noexcept;
};

// The process ends: the other threads are gone, and the scopes they were in
// when they were stopped with them; owners then no longer wait for those.
void ForgetPublishedReads() noexcept;

}  // namespace vm::hooklib
