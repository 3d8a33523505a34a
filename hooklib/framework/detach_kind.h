#pragma once
// Why the extender being detached on this thread goes away (the rule
// dispatcher's unregister kind), for parts whose detach must tell a window
// that is closing or losing its rule from one whose extender is only being
// made again for it (a changed rule, a rule chosen by caption): state kept
// on the window carries over to the new extender in the second case.
namespace vm::framework {

inline constexpr int kNoDetachKind = -1;

// The kind of the close running on this thread, or kNoDetachKind.
int CurrentDetachKind() noexcept;

// True while the running close re-creates the extender for the same window.
bool DetachRecreatesExtender() noexcept;

// Sets the kind for the duration of a close (nested closes restore theirs).
class DetachKindScope {
 public:
  explicit DetachKindScope(int kind) noexcept;
  ~DetachKindScope();
  DetachKindScope(const DetachKindScope&) = delete;
  DetachKindScope& operator=(const DetachKindScope&) = delete;

 private:
  int previous_;
};

}  // namespace vm::framework
