// The stream pool: the one owner of the compiler handles of an expansion.
#include "tokens/forest.h"

#include <utility>

#include "host/messages.h"
#include "host/panic.h"

namespace quarnel::tokens {

void index_overflow() { host::panic(host::messages::capacity_overflow); }

// Room for the groups of a usual item from the start, rather than growing
// from one entry in every expansion.
StreamPool::StreamPool() { entries_.reserve(64); }

std::uint32_t StreamPool::add(host::TokenStream&& s) {
    std::uint32_t entry = to_index(entries_.size());
    entries_.push_back(Entry{std::move(s), 0});
    return entry;
}

host::TokenStream StreamPool::take(std::uint32_t entry) { return std::move(entries_[entry].stream); }

host::TokenStream StreamPool::clone(std::uint32_t entry) const { return entries_[entry].stream.clone(); }

}  // namespace quarnel::tokens
