// The records that cross the C boundary between the compiler and the library,
// laid out byte for byte as the compiler reads and writes them: the C ABI of
// the Linux target. Lengths and counts are the compiler's usize, as wide as
// a pointer, so every record scales with the pointer: on x86-64 and AArch64
// a Buffer is 40 bytes, on 32-bit x86 20. (Seen on 32-bit x86 with rustc
// 1.96: the descriptor slice is 8 bytes, a descriptor's body starts at byte
// 4, a BridgeConfig is 32 bytes with its flag at byte 28.)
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

// Attr and Bang share this shape; the last two words are unused and zero.
struct ProcMacroNamed {
    RustStr name;
    Client client;
    std::uintptr_t unused[2];
};

union ProcMacroBody {
    ProcMacroCustomDerive custom_derive;
    ProcMacroNamed attr;
    ProcMacroNamed bang;
};

// One macro of the library, as found through the exported descriptor slice.
struct ProcMacro {
    ProcMacroKind kind;
    // On a 64-bit target 4 bytes of padding follow.
    ProcMacroBody body;
};

// The exported descriptor slice: the table's address and its length.
struct ProcMacroSlice {
    const ProcMacro* data;
    std::size_t len;
};

// A word: the width of a pointer, of a usize and of a length on the wire.
inline constexpr std::size_t kWord = sizeof(void*);
static_assert(kWord == 8 || kWord == 4, "the bridge layout is that of a 64-bit or a 32-bit target");
static_assert(sizeof(std::size_t) == kWord && alignof(std::size_t) == kWord && alignof(void*) == kWord);

static_assert(sizeof(Buffer) == 5 * kWord);
static_assert(offsetof(Buffer, data) == 0);
static_assert(offsetof(Buffer, len) == kWord);
static_assert(offsetof(Buffer, capacity) == 2 * kWord);
static_assert(offsetof(Buffer, reserve) == 3 * kWord);
static_assert(offsetof(Buffer, drop) == 4 * kWord);

static_assert(sizeof(Closure) == 2 * kWord);
static_assert(offsetof(Closure, call) == 0);
static_assert(offsetof(Closure, env) == kWord);

static_assert(sizeof(BridgeConfig) == 8 * kWord);
static_assert(offsetof(BridgeConfig, input) == 0);
static_assert(offsetof(BridgeConfig, dispatch) == 5 * kWord);
static_assert(offsetof(BridgeConfig, force_show_panics) == 7 * kWord);
static_assert(sizeof(bool) == 1);

static_assert(sizeof(HandleCounters) == 8);
static_assert(offsetof(HandleCounters, token_stream) == 0);
static_assert(offsetof(HandleCounters, span) == 4);
static_assert(std::atomic<std::uint32_t>::is_always_lock_free);

static_assert(sizeof(Client) == 2 * kWord);
static_assert(offsetof(Client, handle_counters) == 0);
static_assert(offsetof(Client, run) == kWord);

static_assert(sizeof(RustStr) == 2 * kWord);
static_assert(sizeof(RustStrSlice) == 2 * kWord);

// The kind, padded to a word, then six words.
static_assert(sizeof(ProcMacro) == 7 * kWord);
static_assert(offsetof(ProcMacro, kind) == 0);
static_assert(offsetof(ProcMacro, body) == kWord);
static_assert(offsetof(ProcMacro, body.custom_derive.trait_name) == kWord);
static_assert(offsetof(ProcMacro, body.custom_derive.attributes) == 3 * kWord);
static_assert(offsetof(ProcMacro, body.custom_derive.client) == 5 * kWord);
static_assert(offsetof(ProcMacro, body.attr.name) == kWord);
static_assert(offsetof(ProcMacro, body.attr.client) == 3 * kWord);
static_assert(offsetof(ProcMacro, body.bang.client) == 3 * kWord);

static_assert(sizeof(ProcMacroSlice) == 2 * kWord);
static_assert(offsetof(ProcMacroSlice, data) == 0);
static_assert(offsetof(ProcMacroSlice, len) == kWord);

}  // namespace quarnel::host
