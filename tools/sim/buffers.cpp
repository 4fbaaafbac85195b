/*
 * Hands out heap buffers in the plug-in's Buffer layout and tracks each one in a process-wide,
 * mutex-guarded table from data address to owner. Each allocation has a header just in front of
 * its bytes, and the reserve and drop callbacks look the address up in the table before they read
 * that header. Misuse becomes text filed under an owner id instead of a crash. A run makes its
 * buffers under its id, holds an ActiveOwner during the call, then checks what came back, takes
 * the errors and sweeps what is still live. The sweep comes last because it frees that memory.
 */
#include "tools/sim/buffers.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <unordered_map>

namespace quarnel::sim::buffers {
namespace {

constexpr std::uint64_t kMagic = 0x51554152'53494D42ull;  // "QUARSIMB"
constexpr std::uint64_t kFreed = 0x44454144'44454144ull;

// Lies directly before the data bytes. Its 32 bytes are a multiple of 16, so the data pointer
// keeps the 16-byte alignment malloc gives on 64-bit platforms.
struct Header {
    std::uint64_t magic;
    std::uint64_t owner;
    std::uint64_t capacity;
    std::uint64_t pad;
};
static_assert(sizeof(Header) == 32);

// mu guards both maps. The key in live is the data address, not the header's.
struct Registry {
    std::mutex mu;
    std::unordered_map<std::uint8_t*, std::uint64_t> live;  // data -> owner
    std::map<std::uint64_t, std::vector<std::string>> errors;
};

Registry& registry() {
    static Registry* r = new Registry;  // outlives every static user
    return *r;
}

// One stack per thread; the last entry is the innermost running expansion.
thread_local std::vector<std::uint64_t> t_active;

std::uint64_t current_owner() { return t_active.empty() ? 0 : t_active.back(); }

// Pure pointer arithmetic: the result may be read only once the address is known to be live.
Header* header_of(std::uint8_t* data) { return reinterpret_cast<Header*>(data) - 1; }

extern "C" abi::Buffer sim_reserve(abi::Buffer b, std::size_t additional);
extern "C" void sim_drop(abi::Buffer b);

std::uint8_t* allocate(std::uint64_t owner, std::size_t capacity) {
    // A capacity of 0 still gets one data byte, so the data address lies inside its own block and
    // stays a distinct key in live.
    auto* h = static_cast<Header*>(std::malloc(sizeof(Header) + std::max<std::size_t>(capacity, 1)));
    if (!h) std::abort();
    *h = Header{kMagic, owner, capacity, 0};
    auto* data = reinterpret_cast<std::uint8_t*>(h + 1);
    Registry& r = registry();
    std::lock_guard lock(r.mu);
    r.live.emplace(data, owner);
    return data;
}

// Removes a live allocation; false when it is not live.
bool release(std::uint8_t* data) {
    Registry& r = registry();
    {
        // The entry goes before the memory does. After free, malloc may give the same address to
        // another thread, whose emplace would be ignored if the old key were still there.
        std::lock_guard lock(r.mu);
        auto it = r.live.find(data);
        if (it == r.live.end()) return false;
        r.live.erase(it);
    }
    Header* h = header_of(data);
    h->magic = kFreed;
    std::free(h);
    return true;
}

// Compares the address only and never reads through it, so a dangling or foreign pointer can be
// asked about. owner may be null.
bool is_live(std::uint8_t* data, std::uint64_t* owner) {
    Registry& r = registry();
    std::lock_guard lock(r.mu);
    auto it = r.live.find(data);
    if (it == r.live.end()) return false;
    if (owner) *owner = it->second;
    return true;
}

// Takes the lock itself; calling it with mu held would deadlock, since std::mutex is not
// recursive.
void record(std::uint64_t owner, std::string message) {
    Registry& r = registry();
    std::lock_guard lock(r.mu);
    r.errors[owner].push_back(std::move(message));
}

// Validates one of our buffers handed to a callback or back to us.
bool validate(const abi::Buffer& b, std::uint64_t* owner, const char* where) {
    std::uint64_t o = 0;
    // Liveness is tested first because the header read below is valid only for memory that is
    // still allocated.
    if (!is_live(b.data, &o)) {
        record(current_owner(), std::string(where) + ": a buffer that is not a live simulator allocation " +
                                    "(freed twice, freed through other callbacks, or not the simulator's)");
        return false;
    }
    *owner = o;
    Header* h = header_of(b.data);
    if (h->magic != kMagic || h->capacity != b.capacity || b.len > b.capacity) {
        record(o, std::string(where) + ": buffer fields do not match the allocation (len " + std::to_string(b.len) +
                      ", capacity " + std::to_string(b.capacity) + ", allocated " + std::to_string(h->capacity) +
                      ")");
        return false;
    }
    return true;
}

abi::Buffer wrap(std::uint8_t* data, std::size_t len, std::size_t capacity) {
    return abi::Buffer{data, len, capacity, sim_reserve, sim_drop};
}

extern "C" abi::Buffer sim_reserve(abi::Buffer b, std::size_t additional) {
    // validate replaces this with the allocation's own owner once it finds the buffer live, even
    // if it then rejects the fields.
    std::uint64_t owner = current_owner();
    if (!validate(b, &owner, "simulator reserve")) {
        // Keep going with a fresh buffer; the misuse is on record.
        return wrap(allocate(owner, additional), 0, additional);
    }
    // validate has established len <= capacity, so this subtraction cannot wrap, while len +
    // additional could.
    if (additional <= b.capacity - b.len) return b;
    // With capacity 32, len 20 and 20 more bytes, only 12 are free, so the new capacity is max(64,
    // 40) = 64; for 100 more bytes it is max(64, 120) = 120.
    std::size_t cap = std::max<std::size_t>(2 * b.capacity, b.len + additional);
    std::uint8_t* data = allocate(owner, cap);
    if (b.len) std::memcpy(data, b.data, b.len);
    release(b.data);
    return wrap(data, b.len, cap);
}

extern "C" void sim_drop(abi::Buffer b) {
    std::uint64_t owner = 0;
    // A live buffer with wrong fields is not freed here, so it also turns up later in sweep_leaks.
    if (!validate(b, &owner, "simulator drop")) return;
    release(b.data);
}

}  // namespace

abi::Buffer make(std::uint64_t owner, std::size_t capacity) { return wrap(allocate(owner, capacity), 0, capacity); }

abi::Buffer make_from(std::uint64_t owner, const std::uint8_t* bytes, std::size_t len, std::size_t capacity) {
    // Raises a capacity that is too small for the bytes, so the copy always fits.
    abi::Buffer b = make(owner, std::max(capacity, len));
    if (len) std::memcpy(b.data, bytes, len);
    b.len = len;
    return b;
}

bool is_simulator_reserve(abi::ReserveFn f) { return f == sim_reserve; }
bool is_simulator_drop(abi::DropFn f) { return f == sim_drop; }
bool is_ours(const abi::Buffer& b) { return b.reserve == sim_reserve && b.drop == sim_drop; }

bool check_incoming(const abi::Buffer& b, std::uint64_t owner, const char* where) {
    bool r = b.reserve == sim_reserve, d = b.drop == sim_drop;
    if (r != d) {
        record(owner, std::string(where) + ": buffer carries one simulator callback and one foreign callback");
        return false;
    }
    if (b.len > b.capacity) {
        record(owner, std::string(where) + ": buffer len exceeds its capacity");
        return false;
    }
    // Neither callback is the simulator's, so there is no header to compare with.
    if (!r) return true;
    std::uint64_t o = 0;
    return validate(b, &o, where);
}

void append(abi::Buffer& b, const std::uint8_t* bytes, std::size_t n) {
    if (n == 0) return;
    // Growth goes through the buffer's own callback, whichever side allocated it. The old record
    // is stale after the call, so the result must replace b.
    if (n > b.capacity - b.len) b = b.reserve(b, n);
    std::memcpy(b.data + b.len, bytes, n);
    b.len += n;
}

std::vector<std::string> take_errors(std::uint64_t owner) {
    Registry& r = registry();
    std::lock_guard lock(r.mu);
    auto it = r.errors.find(owner);
    if (it == r.errors.end()) return {};
    std::vector<std::string> out = std::move(it->second);
    r.errors.erase(it);
    return out;
}

void record_error(std::uint64_t owner, std::string message) { record(owner, std::move(message)); }

std::vector<std::string> sweep_leaks(std::uint64_t owner) {
    // Addresses are collected first and released after the lock is dropped: release locks mu again
    // and erases from the map being walked.
    std::vector<std::uint8_t*> leaked;
    {
        Registry& r = registry();
        std::lock_guard lock(r.mu);
        for (auto& [data, o] : r.live)
            if (o == owner) leaked.push_back(data);
    }
    std::vector<std::string> out;
    for (std::uint8_t* d : leaked) {
        // The header must be read before release frees it.
        out.push_back("simulator buffer of capacity " + std::to_string(header_of(d)->capacity) +
                      " was never released through its own drop");
        release(d);
    }
    return out;
}

std::size_t live_count(std::uint64_t owner) {
    Registry& r = registry();
    std::lock_guard lock(r.mu);
    return static_cast<std::size_t>(
        std::count_if(r.live.begin(), r.live.end(), [&](const auto& e) { return e.second == owner; }));
}

// Use it as a scoped local: the destructor pops whatever is on top of this thread's stack, so
// lifetimes must nest.
ActiveOwner::ActiveOwner(std::uint64_t owner) { t_active.push_back(owner); }
ActiveOwner::~ActiveOwner() { t_active.pop_back(); }

}  // namespace quarnel::sim::buffers
