/*
 * Keeps the process's criteria as name and class pairs in registration order, under a slim
 * reader/writer lock taken exclusively to add and shared to read. Lookups go by case-insensitive
 * name or by position, and FirstProperToolbox asks each criterion's window test in turn.
 * EnsureToolboxClasses fills both this list and the class registry with the three toolbox classes
 * once per process, then re-checks them on every call.
 */
#include "hooklib/framework/criterion.h"

#include "common/boundary.h"
#include "common/srw_lock.h"
#include "hooklib/framework/class_registry.h"
#include "hooklib/framework/file_manager_toolboxes.h"
#include "hooklib/framework/open_save_toolbox.h"
#include "hooklib/framework/text_case.h"

namespace vm::framework {

bool CriterionClasses::AddCriterion(const CriterionClass& criterion_class, std::wstring_view name) {
  if (name.empty() || criterion_class.criterion_is_proper_window == nullptr) return false;
  ExclusiveLock guard(lock_);
  for (const Entry& e : entries_) {
    // Names compare case-insensitively, so "Foo" after "FOO" is refused and the first registration
    // stays.
    if (EqualsIgnoreCase(e.name, name)) return false;
  }
  entries_.push_back({std::wstring(name), criterion_class});
  return true;
}

int CriterionClasses::GetCriterionCount() const {
  SharedLock guard(lock_);
  return static_cast<int>(entries_.size());
}

const CriterionClass* CriterionClasses::GetCriterion(const Variant& index) const {
  SharedLock guard(lock_);
  if (const std::wstring* key = VariantKey(index)) {
    for (const Entry& e : entries_) {
      if (EqualsIgnoreCase(e.name, *key)) return &e.criterion_class;
    }
    return nullptr;
  }
  const auto position = VariantPosition(index);
  // A position outside [0, count) gives null: with three entries, both -1 and 3 do.
  if (!position || *position < 0 || *position >= static_cast<std::int64_t>(entries_.size()))
    return nullptr;
  return &entries_[static_cast<std::size_t>(*position)].criterion_class;
}

std::wstring CriterionClasses::FirstProperToolbox(HWND wnd) const {
  std::vector<Entry> copy;
  {
    SharedLock guard(lock_);
    // The tests run on a copy with no lock held, so a test that itself adds a criterion does not
    // block on this thread's shared lock.
    copy = entries_;
  }
  for (const Entry& e : copy) {
    if (e.criterion_class.criterion_is_proper_window(wnd)) return e.name;
  }
  return {};
}

CriterionClasses& TheCriterionClasses() {
  static CriterionClasses classes;
  return classes;
}

bool EnsureToolboxClasses() noexcept {
  static const bool registered = [] {
    // The lambda runs once, as the static's initialiser. A throw is logged and still yields true,
    // so the registry checks below decide the result on every call.
    try {
      const CriterionClass classes[] = {OpenSaveStdDialogToolbox::Criterion(),
                                        DirectoryOpusToolbox::Criterion(),
                                        TotalCommanderToolbox::Criterion()};
      for (const CriterionClass& c : classes) {
        RegisterItemClass(*c.item_class, c.toolbox_class_name);
        TheCriterionClasses().AddCriterion(c, c.toolbox_class_name);
      }
    } catch (...) {
      LogCaught("EnsureToolboxClasses");
    }
    return true;
  }();
  return registered && FindItemClass(kOpenSaveStdDialogToolboxClassName) != nullptr &&
         FindItemClass(kDirectoryOpusToolboxClassName) != nullptr &&
         FindItemClass(kTotalCommanderToolboxClassName) != nullptr &&
         TheCriterionClasses().GetCriterionCount() >= 3;
}

}  // namespace vm::framework
