#pragma once
// Holds an extender's exclusive access for a scope: the dispatcher binds,
// attaches, detaches and ends an extender while no other thread works on it,
// and every path out of that work, an early one too, has to let it go.
#include "hooklib/framework/interfaces.h"

namespace vm::framework {

class ExclusiveAccess {
 public:
  explicit ExclusiveAccess(IWindowExtender& extender) noexcept : extender_(extender) {
    extender_.RequestExclusiveAccess();
  }
  ~ExclusiveAccess() { extender_.ReleaseExclusiveAccess(); }
  ExclusiveAccess(const ExclusiveAccess&) = delete;
  ExclusiveAccess& operator=(const ExclusiveAccess&) = delete;

 private:
  IWindowExtender& extender_;
};

}  // namespace vm::framework
