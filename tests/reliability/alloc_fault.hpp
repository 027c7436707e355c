// Allocation faults for the tests that link alloc_fault.cpp: a malloc
// interposer that counts the allocations made directly by libapdesc's code
// (not those of the C library, the simulation or the test), can make the
// nth of them fail, and keeps the library's blocks not yet freed.
//
// Sanitizer builds bring their own allocator; there the interposer is left
// out, and under valgrind it is replaced: available() is then false.
#pragma once

#include <cstddef>
#include <cstdint>

namespace apdesc::test::alloc {

// Whether allocations can be counted and failed in this build.
bool available();

// Makes the nth following library allocation fail (1: the next one); 0
// turns it off.
void fail_after(uint32_t nth);

// Library allocations since the last reset (failed ones included).
uint32_t count();
void reset_count();

// Library blocks allocated and not yet freed, and the bytes they hold.
size_t live_blocks();
size_t live_bytes();

} // namespace apdesc::test::alloc
