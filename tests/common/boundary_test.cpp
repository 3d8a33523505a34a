// The one catch-all of a boundary: it hands back the neutral result, counts
// what it caught and passes the text on to the process's sink, and a sink
// that itself fails is only counted (it must not feed itself).
#include "common/boundary.h"
#include "common/count_only_scope.h"

#include <gtest/gtest.h>

#include <new>
#include <stdexcept>
#include <string>
#include <vector>

namespace vm {
namespace {

struct Seen {
  std::string where;
  std::string what;
};
std::vector<Seen>* g_seen = nullptr;

void Collect(const char* where, const char* what) noexcept {
  try {
    g_seen->push_back({where, what});
  } catch (...) {
    LogCaught("Collect");
  }
}

// A sink that meets a failure of its own and records it through the same
// helper, as the hook library's sink does when its line cannot be sent.
void FailingSink(const char*, const char*) noexcept {
  try {
    throw std::runtime_error("sink failed");
  } catch (...) {
    LogCaught("FailingSink");
  }
}

class BoundaryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_seen = &seen_;
    before_ = SetCaughtSink(&Collect);
  }
  void TearDown() override {
    SetCaughtSink(before_);
    g_seen = nullptr;
  }
  std::vector<Seen> seen_;
  CaughtSink before_ = nullptr;
};

template <typename Throw>
int Guarded(Throw thrower) noexcept {
  try {
    thrower();
    return 1;
  } catch (...) {
    return LogCaught("Guarded", -1);
  }
}

TEST_F(BoundaryTest, RecordsWhatEachKindOfExceptionSays) {
  struct Case {
    const char* name;
    void (*thrower)();
    const char* what;
  };
  const Case cases[] = {
      {"std::exception text", [] { throw std::runtime_error("broken rule"); }, "broken rule"},
      {"out of memory", [] { throw std::bad_alloc(); }, std::bad_alloc().what()},
      {"not a std::exception", [] { throw 42; }, "unknown exception"},
      {"text longer than the buffer", [] { throw std::runtime_error(std::string(1000, 'x')); },
       nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    seen_.clear();
    const std::uint64_t before = CaughtCount();
    EXPECT_EQ(Guarded(c.thrower), -1);
    EXPECT_EQ(CaughtCount(), before + 1);
    ASSERT_EQ(seen_.size(), 1u);
    EXPECT_EQ(seen_[0].where, "Guarded");
    if (c.what != nullptr) {
      EXPECT_EQ(seen_[0].what, c.what);
    } else {
      EXPECT_EQ(seen_[0].what, std::string(255, 'x'));
    }
  }
}

TEST_F(BoundaryTest, NothingCaughtNothingRecorded) {
  const std::uint64_t before = CaughtCount();
  EXPECT_EQ(Guarded([] {}), 1);
  EXPECT_EQ(CaughtCount(), before);
  EXPECT_TRUE(seen_.empty());
}

TEST_F(BoundaryTest, AFailingSinkIsCountedNotFedBack) {
  SetCaughtSink(&FailingSink);
  const std::uint64_t before = CaughtCount();
  EXPECT_EQ(Guarded([] { throw std::runtime_error("first"); }), -1);
  // The boundary's own catch and the sink's catch, and nothing more: the
  // sink's failure did not call the sink again.
  EXPECT_EQ(CaughtCount(), before + 2);
  // Afterwards the sink is called again for the next fault.
  EXPECT_EQ(Guarded([] { throw std::runtime_error("second"); }), -1);
  EXPECT_EQ(CaughtCount(), before + 4);
}

TEST_F(BoundaryTest, InsideACountOnlyScopeOnlyCounts) {
  const std::uint64_t before = CaughtCount();
  {
    const CountOnlyScope outer;
    const CountOnlyScope inner;
    EXPECT_EQ(Guarded([] { throw std::runtime_error("under the loader lock"); }), -1);
  }
  EXPECT_EQ(CaughtCount(), before + 1);
  EXPECT_TRUE(seen_.empty());
  // Once the scopes are gone the sink hears the next one again.
  EXPECT_EQ(Guarded([] { throw std::runtime_error("later"); }), -1);
  ASSERT_EQ(seen_.size(), 1u);
  EXPECT_EQ(seen_[0].what, "later");
}

TEST_F(BoundaryTest, WithoutASinkOnlyCounts) {
  SetCaughtSink(nullptr);
  const std::uint64_t before = CaughtCount();
  EXPECT_EQ(Guarded([] { throw std::runtime_error("x"); }), -1);
  EXPECT_EQ(CaughtCount(), before + 1);
  EXPECT_TRUE(seen_.empty());
}

}  // namespace
}  // namespace vm
