#include "hooklib/core/message_hook_plan.h"

namespace vm::hooklib {

MessageWork PlanMessageWork(const MessageFacts& facts) noexcept {
  MessageWork work;
  // A service message is carried out once: when it is removed.
  work.service = facts.removed && facts.service_message;
  // An unloading application and the messenger's own threads get nothing
  // more: the library is on its way out, or the thread is its own.
  work.reload_check = facts.unloading;
  if (facts.unloading || facts.messenger_thread) return work;
  // The messenger's thread starts suspended; a GUI thread of the process
  // lets it run.
  work.resume_messenger = facts.messenger_suspended;
  work.hook_thread = facts.explorer && !facts.thread_ending && facts.thread_hooks_pending;
  if (facts.negative_code) return work;
  work.alt_tab = facts.explorer && facts.removed && facts.hotkey;
  // With the message hook alone, any message of a window may be the first
  // the library sees of it, a peeked one too.
  work.window_candidate = facts.dispatcher && facts.get_message_only && facts.has_window;
  if (!facts.removed) return work;
  work.filters = facts.filters;
  work.raw_input = facts.raw_input;
  work.dopus = facts.dopusrt;
  // Extenders only see messages of windows they extend, or clicks inside them.
  work.extender = facts.dispatcher && (facts.window_extended || facts.mouse_click);
  return work;
}

}  // namespace vm::hooklib
