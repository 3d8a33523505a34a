#pragma once
// A process-wide list behind an SRW lock whose storage is made on first use
// and never freed. The hook library's registries live in every process it
// is mapped into: a static destructor could run while another thread is
// still inside a hook that reads the list, so the list has no destructor at
// all (the object is constant-initialized and trivially destructible; the
// few bytes go with the process). Adding is the only step that can fail
// (out of memory): it reports false and the caller goes without.
#include <windows.h>

#include <algorithm>
#include <vector>

#include "common/boundary.h"
#include "common/srw_lock.h"

namespace vm {

template <typename T>
class LeakedRegistry {
 public:
  constexpr LeakedRegistry() noexcept = default;
  LeakedRegistry(const LeakedRegistry&) = delete;
  LeakedRegistry& operator=(const LeakedRegistry&) = delete;

  bool Add(const T& item) noexcept {
    ExclusiveLock lock(lock_);
    try {
      if (items_ == nullptr) items_ = new std::vector<T>();
      items_->push_back(item);
      return true;
    } catch (...) {
      return LogCaught("LeakedRegistry::Add", false);
    }
  }

  // Removes the first entry `match` accepts; true when there was one.
  template <typename Match>
  bool TakeFirst(Match match) noexcept {
    ExclusiveLock lock(lock_);
    if (items_ == nullptr) return false;
    const auto it = std::find_if(items_->begin(), items_->end(), match);
    if (it == items_->end()) return false;
    items_->erase(it);
    return true;
  }
  bool Take(const T& item) noexcept {
    return TakeFirst([&](const T& entry) { return entry == item; });
  }

  // Removes every entry `match` accepts.
  template <typename Match>
  void RemoveIf(Match match) noexcept {
    ExclusiveLock lock(lock_);
    if (items_ != nullptr) std::erase_if(*items_, match);
  }

  // A copy to walk without the lock (the entries' calls may take a while or
  // come back here). Throws only when memory runs out.
  std::vector<T> Snapshot() const {
    SharedLock lock(lock_);
    return items_ != nullptr ? *items_ : std::vector<T>();
  }

 private:
  mutable SRWLOCK lock_ = SRWLOCK_INIT;
  std::vector<T>* items_ = nullptr;
};

}  // namespace vm
