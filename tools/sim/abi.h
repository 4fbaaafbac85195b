// The compiler's side of the C records that cross the plug-in boundary.
//
// The records of a call (Buffer, Closure, BridgeConfig and the function
// types of the run entry and the callbacks) are declared once, in
// host/abi.h: both sides call each other through them, and a call through a
// function type declared a second time with other record types is one that
// the sanitizers rightly refuse. Their layout is checked below against the
// byte offsets the compiler uses. The descriptor records are written here
// from the compiler's point of view and on purpose share no code with the
// library's own definitions: when either side gets a field offset wrong, the
// two disagree and the simulator-based tests show it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "host/abi.h"

namespace quarnel::sim::abi {

// data, len, capacity, reserve, drop: 40 bytes.
using Buffer = host::Buffer;
using ReserveFn = host::BufferReserveFn;
using DropFn = host::BufferDropFn;
using DispatchFn = host::DispatchFn;
// call, env: 16 bytes.
using Closure = host::Closure;
// input (0..40), dispatch (40..56), force_show_panics (56), padding to 64.
using BridgeConfig = host::BridgeConfig;
using RunFn = host::RunFn;

// Two 32-bit counters the compiler may write; the simulator only checks them.
struct HandleCounters {
    std::uint32_t token_stream;
    std::uint32_t span;
};

// handle_counters, run: 16 bytes.
struct Client {
    HandleCounters* handle_counters;
    RunFn run;
};

struct Str {
    const char* data;
    std::uint64_t len;
};

// kind (u32) + 4 bytes padding, then 48 bytes that depend on the kind. For
// Attr and Bang: name (8..24), client (24..40), zero (40..56).
struct ProcMacro {
    std::uint32_t kind;
    std::uint32_t padding;
    Str name;  // trait_name for CustomDerive
    union {
        Client client;  // Attr, Bang
        struct {
            const Str* data;
            std::uint64_t len;
        } attributes;  // CustomDerive
    } at24;
    Client derive_client;  // CustomDerive only; zero otherwise
};

inline constexpr std::uint32_t kCustomDerive = 0;
inline constexpr std::uint32_t kAttr = 1;
inline constexpr std::uint32_t kBang = 2;

// The exported slice: first descriptor, count.
struct ProcMacroSlice {
    const ProcMacro* data;
    std::uint64_t len;
};

static_assert(sizeof(void*) == 8);
static_assert(sizeof(Buffer) == 40);
static_assert(offsetof(Buffer, data) == 0 && offsetof(Buffer, len) == 8 && offsetof(Buffer, capacity) == 16);
static_assert(offsetof(Buffer, reserve) == 24 && offsetof(Buffer, drop) == 32);
static_assert(sizeof(Closure) == 16 && offsetof(Closure, call) == 0 && offsetof(Closure, env) == 8);
static_assert(sizeof(BridgeConfig) == 64);
static_assert(offsetof(BridgeConfig, input) == 0 && offsetof(BridgeConfig, dispatch) == 40);
static_assert(offsetof(BridgeConfig, force_show_panics) == 56);
static_assert(sizeof(HandleCounters) == 8);
static_assert(sizeof(Client) == 16 && offsetof(Client, handle_counters) == 0 && offsetof(Client, run) == 8);
static_assert(sizeof(Str) == 16);
static_assert(sizeof(ProcMacro) == 56);
static_assert(offsetof(ProcMacro, kind) == 0 && offsetof(ProcMacro, name) == 8 && offsetof(ProcMacro, at24) == 24);
static_assert(offsetof(ProcMacro, derive_client) == 40);
static_assert(sizeof(ProcMacroSlice) == 16);

}  // namespace quarnel::sim::abi
