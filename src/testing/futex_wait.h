// What the kernel says another thread of this process is blocked in, for a test that must act
// only once that thread waits (a cancellation that has to find the wait under way, not come
// before it).
#pragma once

#include <sys/types.h>

#include <cstddef>

namespace kitbag::testing {

// Whether thread `tid` of this process is blocked in a futex wait on a word inside the `size`
// bytes at `object`: one of that object's mutexes or condition variables.
bool waitsOnFutexWithin(pid_t tid, const void* object, std::size_t size);

}  // namespace kitbag::testing
