// What the kernel says another thread of this process is blocked in, for a test that must act
// only once that thread waits (a cancellation that has to find the wait under way, not come
// before it; bytes that have to arrive while the reader waits for them).
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <optional>

namespace kitbag::testing {

// A system call a thread is blocked in: its number (SYS_write, SYS_futex, ...) and its first
// argument (a write's descriptor, the futex word's address).
struct BlockedCall {
  long number = -1;
  std::uintptr_t first = 0;
};

// The call thread `tid` of this process is blocked in; none while it runs.
std::optional<BlockedCall> blockedCall(pid_t tid);

// Whether thread `tid` is blocked in a futex wait (a mutex's, a condition variable's, a join's).
bool waitsOnFutex(pid_t tid);

// Whether it is, on a word inside the `size` bytes at `object`: one of that object's mutexes or
// condition variables.
bool waitsOnFutexWithin(pid_t tid, const void* object, std::size_t size);

}  // namespace kitbag::testing
