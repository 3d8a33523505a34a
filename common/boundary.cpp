#include "common/boundary.h"
#include "common/count_only_scope.h"

#include <atomic>
#include <cstring>
#include <exception>

namespace vm {
namespace {

std::atomic<CaughtSink> g_sink{nullptr};
std::atomic<std::uint64_t> g_caught{0};
// Above zero while this thread is inside the sink (a boundary the sink passes
// through is counted but not sent, or a failing sink would feed itself) or
// inside a CountOnlyScope.
thread_local int t_count_only = 0;

// The text of the exception in flight, copied into a fixed buffer: this runs
// where memory may have run out.
void DescribeCurrent(char* out, std::size_t size) noexcept {
  const char* text = "unknown exception";
  const std::exception_ptr current = std::current_exception();
  if (current) {
    try {
      std::rethrow_exception(current);
    } catch (const std::exception& e) {
      if (e.what() != nullptr) text = e.what();
    } catch (...) {
      // Not a std::exception: nothing more to read than the default text.
    }
  }
  std::strncpy(out, text, size - 1);
  out[size - 1] = '\0';
}

}  // namespace

CaughtSink SetCaughtSink(CaughtSink sink) noexcept { return g_sink.exchange(sink); }

void LogCaught(const char* where) noexcept {
  g_caught.fetch_add(1);
  const CaughtSink sink = g_sink.load();
  if (sink == nullptr || t_count_only > 0) return;
  char what[256];
  DescribeCurrent(what, sizeof(what));
  const CountOnlyScope in_sink;
  sink(where != nullptr ? where : "", what);
}

std::uint64_t CaughtCount() noexcept { return g_caught.load(); }

CountOnlyScope::CountOnlyScope() noexcept { ++t_count_only; }
CountOnlyScope::~CountOnlyScope() { --t_count_only; }

}  // namespace vm
