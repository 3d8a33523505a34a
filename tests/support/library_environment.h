#pragma once
// The hook library's code linked into a test program is attached and started
// once, before the first test; `more` then does what the program needs on
// top (its own item classes, its own checks).
#include <gtest/gtest.h>

#include <functional>
#include <utility>

#include "hooklib/core/library.h"

namespace vm::test {

class LibraryEnvironment : public ::testing::Environment {
 public:
  explicit LibraryEnvironment(std::function<void()> more = {}) : more_(std::move(more)) {}
  void SetUp() override {
    hooklib::AttachLibrary();
    ASSERT_TRUE(hooklib::EnsureLibraryStarted());
    if (more_) more_();
  }

 private:
  std::function<void()> more_;
};

}  // namespace vm::test
