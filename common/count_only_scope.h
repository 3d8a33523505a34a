#pragma once
// While one lives on a thread, what that thread's boundaries catch (see
// boundary.h) is counted but not passed to the sink. For code the loader
// calls: the hook library's sink sends a window message, and no user32 work
// may run under the loader lock.
namespace vm {

class CountOnlyScope {
 public:
  CountOnlyScope() noexcept;
  ~CountOnlyScope();
  CountOnlyScope(const CountOnlyScope&) = delete;
  CountOnlyScope& operator=(const CountOnlyScope&) = delete;
};

}  // namespace vm
