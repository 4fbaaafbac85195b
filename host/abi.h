// The records that cross the C boundary between the compiler and the library,
// laid out byte for byte as the compiler reads and writes them: the C ABI of
// a 64-bit little-endian Linux target, the same on x86-64 and AArch64.
//
// Everything here is plain data: no constructors, no destructors, so each
// record can be passed by value through C-callable functions. Ownership of a
// Buffer is handled by OwnedBuffer (buffer.h).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace quarnel::host {

struct Buffer;

extern "C" {
// Grows a buffer to at least `additional` free bytes, keeping its first `len` bytes.
using BufferReserveFn = Buffer (*)(Buffer buffer, std::size_t additional);
// Frees a buffer.
using BufferDropFn = void (*)(Buffer buffer);
}

// A byte buffer that carries its own grow and free callbacks, so that each
// side releases memory only through the allocator that made it.
struct Buffer {
    std::uint8_t* data;
    std::size_t len;
    std::size_t capacity;
    BufferReserveFn reserve;
    BufferDropFn drop;
};

extern "C" {
// The compiler's request callback: takes the request, returns the reply.
using DispatchFn = Buffer (*)(void* env, Buffer request);
}

struct Closure {
    DispatchFn call;
    void* env;
};

// What the compiler passes to the run entry for one expansion.
struct BridgeConfig {
    Buffer input;
    Closure dispatch;
    bool force_show_panics;
    // 7 bytes of padding follow.
};

extern "C" {
// The run entry of a client: one expansion per call.
using RunFn = Buffer (*)(BridgeConfig config);
}

// Two counters for the compiler's own bookkeeping of handles. The library
// never reads or writes them; the compiler does, so they must be writable.
struct HandleCounters {
    std::atomic<std::uint32_t> token_stream;
    std::atomic<std::uint32_t> span;
};

struct Client {
    HandleCounters* handle_counters;
    RunFn run;
};

// A string as the compiler's descriptor reads it: address and length, no terminator.
struct RustStr {
    const char* data;
    std::size_t len;
};

struct RustStrSlice {
    const RustStr* data;
    std::size_t len;
};

enum class ProcMacroKind : std::uint32_t { CustomDerive = 0, Attr = 1, Bang = 2 };

struct ProcMacroCustomDerive {
    RustStr trait_name;
    RustStrSlice attributes;
    Client client;
};

// Attr and Bang share this shape; the last 16 bytes are unused and zero.
struct ProcMacroNamed {
    RustStr name;
    Client client;
    std::uint64_t unused[2];
};

union ProcMacroBody {
    ProcMacroCustomDerive custom_derive;
    ProcMacroNamed attr;
    ProcMacroNamed bang;
};

// One macro of the library, as found through the exported descriptor slice.
struct ProcMacro {
    ProcMacroKind kind;
    // 4 bytes of padding follow.
    ProcMacroBody body;
};

// The exported descriptor slice: the table's address and its length.
struct ProcMacroSlice {
    const ProcMacro* data;
    std::uint64_t len;
};

static_assert(sizeof(void*) == 8, "the bridge layout is that of a 64-bit target");

static_assert(sizeof(Buffer) == 40);
static_assert(offsetof(Buffer, data) == 0);
static_assert(offsetof(Buffer, len) == 8);
static_assert(offsetof(Buffer, capacity) == 16);
static_assert(offsetof(Buffer, reserve) == 24);
static_assert(offsetof(Buffer, drop) == 32);

static_assert(sizeof(Closure) == 16);
static_assert(offsetof(Closure, call) == 0);
static_assert(offsetof(Closure, env) == 8);

static_assert(sizeof(BridgeConfig) == 64);
static_assert(offsetof(BridgeConfig, input) == 0);
static_assert(offsetof(BridgeConfig, dispatch) == 40);
static_assert(offsetof(BridgeConfig, force_show_panics) == 56);
static_assert(sizeof(bool) == 1);

static_assert(sizeof(HandleCounters) == 8);
static_assert(offsetof(HandleCounters, token_stream) == 0);
static_assert(offsetof(HandleCounters, span) == 4);
static_assert(std::atomic<std::uint32_t>::is_always_lock_free);

static_assert(sizeof(Client) == 16);
static_assert(offsetof(Client, handle_counters) == 0);
static_assert(offsetof(Client, run) == 8);

static_assert(sizeof(RustStr) == 16);
static_assert(sizeof(RustStrSlice) == 16);

static_assert(sizeof(ProcMacro) == 56);
static_assert(offsetof(ProcMacro, kind) == 0);
static_assert(offsetof(ProcMacro, body) == 8);
static_assert(offsetof(ProcMacro, body.custom_derive.trait_name) == 8);
static_assert(offsetof(ProcMacro, body.custom_derive.attributes) == 24);
static_assert(offsetof(ProcMacro, body.custom_derive.client) == 40);
static_assert(offsetof(ProcMacro, body.attr.name) == 8);
static_assert(offsetof(ProcMacro, body.attr.client) == 24);
static_assert(offsetof(ProcMacro, body.bang.client) == 24);

static_assert(sizeof(ProcMacroSlice) == 16);
static_assert(offsetof(ProcMacroSlice, data) == 0);
static_assert(offsetof(ProcMacroSlice, len) == 8);

}  // namespace quarnel::host
