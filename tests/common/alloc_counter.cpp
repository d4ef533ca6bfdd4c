/*
 * Replaces the global operator new and delete with versions built on malloc and free, and counts
 * the allocations of a thread while a Counting object lives on it. Each new passes through Note,
 * which adds to a thread-local count only while counting is switched on. The count can be read
 * until the next Counting on the same thread sets it back to zero.
 */
#include "tests/common/alloc_counter.h"

#include <execinfo.h>
#include <unistd.h>

#include <cstdlib>
#include <new>

namespace engine::testing_alloc {
namespace {

// Per thread, so the I/O threads of other tests never disturb a count.
thread_local bool tCounting = false;
// Set while a trace is being printed. It has no use in a build without the replacement, hence the
// attribute.
[[maybe_unused]] thread_local bool tInTrace = false;
thread_local size_t tCount = 0;

// ThreadSanitizer brings its own allocator: there the replacement stays out (and nothing counts).
#if !MC_ALLOC_COUNTER_DISABLED
bool Tracing() {
  // The environment is read once, at the first counted allocation; unset, empty or a value
  // starting with 0 leaves tracing off.
  static const bool on = [] {
    const char* v = std::getenv("MC_ALLOC_TRACE");
    return v && *v && *v != '0';
  }();
  return on;
}

void Note() {
  // An allocation made by backtrace itself comes back here; without the second test it would be
  // counted and would recurse.
  if (!tCounting || tInTrace) return;
  ++tCount;
  if (!Tracing()) return;
  tInTrace = true;
  void* frames[24];
  int n = backtrace(frames, 24);
  static const char kMark[] = "---- allocation\n";
  [[maybe_unused]] ssize_t w = write(2, kMark, sizeof kMark - 1);
  backtrace_symbols_fd(frames, n, 2);
  tInTrace = false;
}

void* Allocate(size_t n) {
  Note();
  // malloc may return null for 0 bytes, which would look like a failure, so at least 1 is asked
  // for.
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}

void* AllocateAligned(size_t n, std::align_val_t al) {
  Note();
  size_t a = static_cast<size_t>(al);
  // posix_memalign takes no alignment below the size of a pointer: 4 becomes 8 on a 64-bit
  // machine.
  if (a < sizeof(void*)) a = sizeof(void*);
  void* p = nullptr;
  if (posix_memalign(&p, a, n ? n : 1) != 0) throw std::bad_alloc();
  return p;
}
#endif

}  // namespace

// One at a time per thread: a second one would clear the shared count, and its end would stop the
// counting for both.
Counting::Counting() {
  tCount = 0;
  tCounting = true;
}
Counting::~Counting() { tCounting = false; }
size_t Counting::count() const { return tCount; }

}  // namespace engine::testing_alloc

#if !MC_ALLOC_COUNTER_DISABLED
using engine::testing_alloc::Allocate;
using engine::testing_alloc::AllocateAligned;

void* operator new(size_t n) { return Allocate(n); }
void* operator new[](size_t n) { return Allocate(n); }
// The nothrow forms must report failure as null, so the exception is caught here.
void* operator new(size_t n, const std::nothrow_t&) noexcept {
  try {
    return Allocate(n);
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](size_t n, const std::nothrow_t&) noexcept {
  try {
    return Allocate(n);
  } catch (...) {
    return nullptr;
  }
}
void* operator new(size_t n, std::align_val_t a) { return AllocateAligned(n, a); }
void* operator new[](size_t n, std::align_val_t a) { return AllocateAligned(n, a); }
// free fits memory from both malloc and posix_memalign, so every form of delete can end in it.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
void operator delete[](void* p, size_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
#endif
