// The simulated compiler's own buffers.
//
// Every simulator allocation carries a header with a magic value and the id of
// the expansion that made it, and is recorded in a process-wide live set. Its
// reserve and drop callbacks check both, so a buffer grown or freed twice,
// through the wrong callbacks, or with fields that do not match its
// allocation is reported instead of corrupting memory. reserve grows the way
// the compiler's does: to max(2 * capacity, len + additional), data moved.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/sim/abi.h"

namespace quarnel::sim::buffers {

// A new simulator buffer owned (for leak accounting) by expansion `owner`.
abi::Buffer make(std::uint64_t owner, std::size_t capacity);
abi::Buffer make_from(std::uint64_t owner, const std::uint8_t* bytes, std::size_t len, std::size_t capacity);

bool is_simulator_reserve(abi::ReserveFn f);
bool is_simulator_drop(abi::DropFn f);
// A buffer whose two callbacks are the simulator's.
bool is_ours(const abi::Buffer& b);
// Checks a buffer that comes back from the library: when it carries either of
// the simulator's callbacks it must carry both, be live and match its
// allocation. Problems are recorded against `owner`; returns false then.
bool check_incoming(const abi::Buffer& b, std::uint64_t owner, const char* where);

// Appends bytes through the buffer's own reserve, as the compiler does.
void append(abi::Buffer& b, const std::uint8_t* bytes, std::size_t n);

// The errors recorded against `owner` (misuse seen by the callbacks), then
// cleared.
std::vector<std::string> take_errors(std::uint64_t owner);
void record_error(std::uint64_t owner, std::string message);
// Live simulator buffers made for `owner`; each is reported and then freed.
std::vector<std::string> sweep_leaks(std::uint64_t owner);
std::size_t live_count(std::uint64_t owner);

// The expansion that owns errors seen while it runs on this thread (nested
// expansions push and pop).
struct ActiveOwner {
    explicit ActiveOwner(std::uint64_t owner);
    ~ActiveOwner();
    ActiveOwner(const ActiveOwner&) = delete;
    ActiveOwner& operator=(const ActiveOwner&) = delete;
};

}  // namespace quarnel::sim::buffers
