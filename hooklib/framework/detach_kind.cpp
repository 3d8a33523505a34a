#include "hooklib/framework/detach_kind.h"

namespace vm::framework {
namespace {
// The dispatcher's kinds 4 (rule changed) and 5 (rule by caption).
constexpr int kRuleChanged = 4;
constexpr int kCaptionRule = 5;
thread_local int t_detach_kind = kNoDetachKind;
}  // namespace

int CurrentDetachKind() noexcept { return t_detach_kind; }

bool DetachRecreatesExtender() noexcept {
  return t_detach_kind == kRuleChanged || t_detach_kind == kCaptionRule;
}

DetachKindScope::DetachKindScope(int kind) noexcept : previous_(t_detach_kind) {
  t_detach_kind = kind;
}

DetachKindScope::~DetachKindScope() { t_detach_kind = previous_; }

}  // namespace vm::framework
