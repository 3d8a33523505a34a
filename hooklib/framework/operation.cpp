/*
 * Defines an operation item: a caption and images, set by name through SetParam or directly, and
 * read back through getters that never throw. Setting an image also sets its small form, which is
 * the name with "_SMALL" appended, so "open" gives "open_SMALL". EnsureOperationClass registers
 * the class once per process.
 */
#include "hooklib/framework/operation.h"

#include "common/boundary.h"
#include "hooklib/framework/class_registry.h"

namespace vm::framework {
namespace {

// Getters copy; a copy that cannot be made gives an empty text rather than
// an exception through the interface.
std::wstring Copy(const std::wstring& text) noexcept {
  try {
    return text;
  } catch (...) {
    LogCaught("Copy");
    return {};
  }
}

}  // namespace

bool EnsureOperationClass() noexcept {
  // Registration runs once, on the first call. Later calls only check that the registry still
  // finds the class.
  static const bool registered = [] {
    RegisterItemClass<Operation>(kOperationClassName);
    return true;
  }();
  return registered && FindItemClass(kOperationClassName) != nullptr;
}

void Operation::SetParam(std::wstring_view name, const Variant& value) {
  // Names match exactly and with case, so "caption" in lower case goes to the base class.
  if (name == L"Caption") {
    caption_ = VariantToString(value);
  } else if (name == L"image") {
    // Goes through SetImage so the small name follows the new image.
    SetImage(VariantToString(value));
  } else if (name == L"down_image") {
    SetDownImage(VariantToString(value));
  } else {
    AbstractItem::SetParam(name, value);
  }
}

std::wstring Operation::GetCaption() noexcept { return Copy(caption_); }
std::wstring Operation::GetImage() noexcept { return Copy(image_); }
std::wstring Operation::GetDownImage() noexcept { return Copy(down_image_); }
std::wstring Operation::GetImageSmall() noexcept { return Copy(image_small_); }
std::wstring Operation::GetDownImageSmall() noexcept { return Copy(down_image_small_); }

void Operation::SetCaption(std::wstring_view value) noexcept {
  try {
    caption_.assign(value);
  } catch (...) {
    LogCaught("Operation::SetCaption");
  }
}

void Operation::SetImage(std::wstring_view value) noexcept {
  try {
    image_.assign(value);
    image_small_ = image_ + L"_SMALL";
  } catch (...) {
    LogCaught("Operation::SetImage");
  }
}

void Operation::SetDownImage(std::wstring_view value) noexcept {
  try {
    down_image_.assign(value);
    // The small form is rebuilt from the new value each time.
    down_image_small_ = down_image_ + L"_SMALL";
  } catch (...) {
    LogCaught("Operation::SetDownImage");
  }
}

}  // namespace vm::framework
