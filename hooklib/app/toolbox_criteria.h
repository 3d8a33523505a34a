#pragma once
// Hands the toolbox criteria to the rule dispatcher, so that the extender of
// every recognised folder window is given its toolbox.
namespace vm::hooklib {

// Registers the toolbox classes and their criteria with the dispatcher, in
// their order; runs once (also at module start). True when they are in.
bool EnsureToolboxCriteria() noexcept;

}  // namespace vm::hooklib
