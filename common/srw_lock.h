#pragma once
// Holds an SRW lock for a scope, exclusively or shared. SRW locks need no
// set-up, no clean-up and nothing of the C runtime: safe in code that runs
// while the program or a host process ends.
#include <windows.h>

namespace vm {

class ExclusiveLock {
 public:
  explicit ExclusiveLock(SRWLOCK& lock) noexcept : lock_(lock) { AcquireSRWLockExclusive(&lock_); }
  ~ExclusiveLock() { ReleaseSRWLockExclusive(&lock_); }
  ExclusiveLock(const ExclusiveLock&) = delete;
  ExclusiveLock& operator=(const ExclusiveLock&) = delete;

 private:
  SRWLOCK& lock_;
};

class SharedLock {
 public:
  explicit SharedLock(SRWLOCK& lock) noexcept : lock_(lock) { AcquireSRWLockShared(&lock_); }
  ~SharedLock() { ReleaseSRWLockShared(&lock_); }
  SharedLock(const SharedLock&) = delete;
  SharedLock& operator=(const SharedLock&) = delete;

 private:
  SRWLOCK& lock_;
};

// Holds the lock shared for a scope only if it is free now: for code that
// must never wait, such as a crash handler on a thread that may hold it.
class TrySharedLock {
 public:
  explicit TrySharedLock(SRWLOCK& lock) noexcept
      : lock_(lock), held_(TryAcquireSRWLockShared(&lock_) != FALSE) {}
  ~TrySharedLock() {
    if (held_) ReleaseSRWLockShared(&lock_);
  }
  TrySharedLock(const TrySharedLock&) = delete;
  TrySharedLock& operator=(const TrySharedLock&) = delete;
  bool held() const noexcept { return held_; }

 private:
  SRWLOCK& lock_;
  bool held_;
};

}  // namespace vm
