// What the kernel says another thread of this process is blocked in, for a test that must act
// only once that thread waits (a cancellation that has to find the wait under way, not come
// before it; bytes that have to arrive while the reader waits for them).
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <optional>

namespace kitbag::testing {

// The address of the futex word that thread `tid` of this process is blocked on, if it is
// blocked in a futex wait (a mutex's, a condition variable's, a join's).
std::optional<std::uintptr_t> futexWaitedOn(pid_t tid);

// Whether thread `tid` is blocked in a futex wait on a word inside the `size` bytes at `object`:
// one of that object's mutexes or condition variables.
bool waitsOnFutexWithin(pid_t tid, const void* object, std::size_t size);

}  // namespace kitbag::testing
