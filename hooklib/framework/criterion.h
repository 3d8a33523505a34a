#pragma once
// Criteria: class-level tests that recognise a kind of window. Every toolbox
// class is one; the rule dispatcher asks them in registration order and gives
// a window's extender the toolbox of the first that accepts it, so that every
// recognised folder window gets its toolbox without a rule naming it.
#include <windows.h>

#include <string>
#include <vector>

#include "hooklib/framework/item.h"
#include "hooklib/framework/variant.h"

namespace vm::framework {

// What a criterion class offers at class level.
struct CriterionClass {
  const ItemClass* item_class = nullptr;
  // False for windows of other kinds, and whenever the test itself fails.
  bool (*criterion_is_proper_window)(HWND wnd) noexcept = nullptr;
  // The name under which the toolbox class is registered; empty in the base.
  const wchar_t* toolbox_class_name = L"";
};

// The process's criteria, in registration order.
class CriterionClasses {
 public:
  // False for a class without a test, an empty or an already used name.
  bool AddCriterion(const CriterionClass& criterion_class, std::wstring_view name);
  int GetCriterionCount() const;
  // By position (an integer variant) or by name (a string, case-insensitive);
  // null when there is none.
  const CriterionClass* GetCriterion(const Variant& index) const;
  // The name of the first criterion that accepts the window; empty when none.
  std::wstring FirstProperToolbox(HWND wnd) const;

 private:
  struct Entry {
    std::wstring name;
    CriterionClass criterion_class;
  };
  mutable SRWLOCK lock_ = SRWLOCK_INIT;
  std::vector<Entry> entries_;
};

CriterionClasses& TheCriterionClasses();

// Registers the three toolbox classes, in this order, both as criteria and
// in the class registry: "OPENSAVESTDDIALOGTOOLBOX", "DIRECTORYOPUSTOOLBOX",
// "TOTALCOMMANDERTOOLBOX". Runs once; true when all three are registered.
bool EnsureToolboxClasses() noexcept;

}  // namespace vm::framework
