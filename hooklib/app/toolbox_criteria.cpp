#include "hooklib/app/toolbox_criteria.h"

#include "hooklib/app/rule_dispatcher.h"
#include "hooklib/framework/criterion.h"
#include "hooklib/framework/file_manager_toolboxes.h"
#include "hooklib/framework/open_save_toolbox.h"

namespace vm::hooklib {

bool EnsureToolboxCriteria() noexcept {
  static const bool registered = [] {
    if (!framework::EnsureToolboxClasses()) return false;
    bool all = true;
    const framework::CriterionClasses& classes = framework::TheCriterionClasses();
    for (int i = 0; i < classes.GetCriterionCount(); ++i) {
      const framework::CriterionClass* c =
          classes.GetCriterion(framework::Variant{static_cast<std::int32_t>(i)});
      if (c == nullptr) continue;
      all = RegisterToolboxCriterion({c->criterion_is_proper_window, c->toolbox_class_name}) && all;
    }
    return all;
  }();
  return registered;
}

namespace {
// At module start: the registrations only fill lists (no window work), so
// they are safe while the loader initialises the library.
const bool g_toolbox_criteria_registered = EnsureToolboxCriteria();
}  // namespace

}  // namespace vm::hooklib
