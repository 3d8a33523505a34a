#pragma once
// Why the hooks offer a window to the rule dispatcher: it was seen (created,
// shown, activated), its caption changed, or it is being destroyed. One
// type for the hooks' seam and the dispatcher's interface alike.
namespace vm::hooklib {

enum class ExtensionReason : int { Default = 0, CaptionChanged = 1, Destroyed = 2 };

}  // namespace vm::hooklib
