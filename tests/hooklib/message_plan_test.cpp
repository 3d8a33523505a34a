// What the message hook does for a message, from the facts it reads: most
// messages get nothing, an unloading library or a messenger thread gets no
// more than its own upkeep, and window work follows removal and the
// dispatcher.
#include <gtest/gtest.h>

#include "hooklib/core/message_hook_plan.h"

namespace vm::hooklib {
namespace {

// A removed message of a window on a hooked Explorer thread, with the
// dispatcher published and nothing registered: the common case.
MessageFacts Common() {
  // Every fact not set here keeps its MessageFacts default. The "common message" row expects an
  // empty MessageWork, so this combination on its own plans no work, and each later row shows
  // which single change turns work on or off.
  MessageFacts f;
  f.removed = true;
  f.explorer = true;
  f.has_window = true;
  f.dispatcher = true;
  return f;
}

// The lambda takes the facts by reference (auto&), so its assignments change the copy this
// returns. Each case is then the common facts plus only the listed edits.
template <typename Change>
MessageFacts With(Change change) {
  MessageFacts f = Common();
  change(f);
  return f;
}

// Every row pairs a set of facts with the exact work expected. The row's name is streamed into
// each failure message, so a failing case can be found without a debugger.
TEST(MessagePlan, FollowsTheFactsStepByStep) {
  struct Case {
    const char* name;
    MessageFacts facts;
    MessageWork expected;
  };
  const Case cases[] = {
      {"common message", Common(), {}},
      {"peeked service message",
       With([](auto& f) {
         f.removed = false;
         f.service_message = true;
       }),
       {}},
      {"removed service message",
       With([](auto& f) { f.service_message = true; }),
       {.service = true}},
      {"unloading: service and reload only",
       With([](auto& f) {
         // Pending thread hooks and a click would each plan work on their own. Unloading drops
         // both and keeps only service and the reload check.
         f.unloading = f.service_message = f.thread_hooks_pending = f.mouse_click = true;
       }),
       {.service = true, .reload_check = true}},
      {"messenger thread: service only",
       With([](auto& f) {
         // A suspended messenger, pending hooks and filters would each plan work elsewhere. On the
         // messenger thread only service remains.
         f.messenger_thread = f.service_message = f.messenger_suspended = true;
         f.thread_hooks_pending = f.filters = true;
       }),
       {.service = true}},
      {"suspended messenger",
       With([](auto& f) { f.messenger_suspended = true; }),
       {.resume_messenger = true}},
      {"Explorer thread not hooked yet",
       With([](auto& f) { f.thread_hooks_pending = true; }),
       {.hook_thread = true}},
      {"ending thread is not hooked again",
       With([](auto& f) { f.thread_hooks_pending = f.thread_ending = true; }),
       {}},
      {"no thread hooks outside Explorer",
       With([](auto& f) {
         f.explorer = false;
         f.thread_hooks_pending = true;
       }),
       {}},
      {"negative code: upkeep only",
       With([](auto& f) {
         // A negative code keeps the thread-hook upkeep but drops the hot key and the click. In
         // the common case those two would give alt_tab and extender.
         f.negative_code = f.thread_hooks_pending = f.hotkey = f.mouse_click = true;
       }),
       {.hook_thread = true}},
      {"hot key in Explorer", With([](auto& f) { f.hotkey = true; }), {.alt_tab = true}},
      {"peeked hot key",
       With([](auto& f) {
         f.hotkey = true;
         f.removed = false;
       }),
       {}},
      {"hot key elsewhere",
       With([](auto& f) {
         f.hotkey = true;
         f.explorer = false;
       }),
       {}},
      {"message hook alone, peeked",
       With([](auto& f) {
         // Unlike the filters, hot key and extended-window rows, peeking does not clear this work:
         // an unremoved message still yields a window candidate.
         f.get_message_only = true;
         f.removed = false;
       }),
       {.window_candidate = true}},
      {"message hook alone, thread message",
       With([](auto& f) {
         f.get_message_only = true;
         f.has_window = false;
       }),
       {}},
      {"message hook alone, no dispatcher",
       With([](auto& f) {
         f.get_message_only = true;
         f.dispatcher = false;
       }),
       {}},
      {"filters", With([](auto& f) { f.filters = true; }), {.filters = true}},
      {"filters, peeked",
       With([](auto& f) {
         f.filters = true;
         f.removed = false;
       }),
       {}},
      {"raw input", With([](auto& f) { f.raw_input = true; }), {.raw_input = true}},
      {"dopusrt", With([](auto& f) { f.dopusrt = true; }), {.dopus = true}},
      {"click", With([](auto& f) { f.mouse_click = true; }), {.extender = true}},
      {"click, no dispatcher",
       With([](auto& f) {
         f.mouse_click = true;
         f.dispatcher = false;
       }),
       {}},
      {"extended window", With([](auto& f) { f.window_extended = true; }), {.extender = true}},
      {"extended window, peeked",
       With([](auto& f) {
         f.window_extended = true;
         f.removed = false;
       }),
       {}},
  };
  // Every row is checked, so a row that fails does not hide the rows after it.
  for (const Case& c : cases) {
    const MessageWork work = PlanMessageWork(c.facts);
    EXPECT_TRUE(work == c.expected) << c.name;
    // Any() must be true exactly when the expected work differs from a default MessageWork. This
    // keeps Any() in step with the fields that the table compares.
    EXPECT_EQ(work.Any(), !(c.expected == MessageWork{})) << c.name;
  }
}

}  // namespace
}  // namespace vm::hooklib
