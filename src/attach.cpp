// Attaches the C++ client to the descriptor that rustc wrote.
//
// When Cargo builds this package, rustc links it as a procedural-macro crate:
// the Rust side (src/lib.rs) declares the attribute, and rustc emits the
// exported slice `__rustc_proc_macro_decls_<id>__` whose entry names the
// compiler's own client library. The crate identifier `<id>` exists only once
// rustc has linked, so this constructor, run when the compiler loads the
// plug-in, looks the slice up in the object's own dynamic symbol table and
// points it at quarnel_proc_macro_table: from then on every expansion goes
// through the C++ run entry, as in the plug-in the CMake build links.
//
// The slice lies in memory the dynamic loader made read-only after
// relocation (RELRO), so its page is made writable for the one store and
// read-only again. If anything is not as expected the slice is left alone,
// and the Rust fallback reports a compile error at the first expansion.
#include <elf.h>
#include <link.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string_view>

#include "host/descriptor.h"

namespace {

using quarnel::host::ProcMacro;
using quarnel::host::ProcMacroKind;
using quarnel::host::ProcMacroSlice;

constexpr std::string_view decls_prefix = "__rustc_proc_macro_decls_";
constexpr std::string_view decls_suffix = "__";

// The loaded image of this object: its load bias and program headers.
struct Image {
    ElfW(Addr) bias = 0;
    const ElfW(Phdr)* phdr = nullptr;
    ElfW(Half) phnum = 0;
};

// Whether `addr` lies in a PT_LOAD segment of the object.
bool contains(const dl_phdr_info& info, ElfW(Addr) addr) {
    for (ElfW(Half) i = 0; i < info.dlpi_phnum; ++i) {
        const ElfW(Phdr)& ph = info.dlpi_phdr[i];
        const ElfW(Addr) start = info.dlpi_addr + ph.p_vaddr;
        if (ph.p_type == PT_LOAD && addr >= start && addr - start < ph.p_memsz) return true;
    }
    return false;
}

int find_self(dl_phdr_info* info, std::size_t, void* data) {
    auto* image = static_cast<Image*>(data);
    if (!contains(*info, reinterpret_cast<ElfW(Addr)>(&find_self))) return 0;
    image->bias = info->dlpi_addr;
    image->phdr = info->dlpi_phdr;
    image->phnum = info->dlpi_phnum;
    return 1;
}

// glibc rebases the address entries of the dynamic section in place; other
// loaders leave them relative to the load bias.
template <class T>
const T* dyn_ptr(const Image& image, ElfW(Addr) value) {
    return reinterpret_cast<const T*>(value < image.bias ? image.bias + value : value);
}

// The number of dynamic symbols, from the GNU hash table: one past the last
// symbol of the longest-reaching chain.
std::size_t gnu_hash_symbols(const std::uint32_t* table) {
    const std::uint32_t nbuckets = table[0];
    const std::uint32_t symoffset = table[1];
    const std::uint32_t bloom_size = table[2];
    const auto* buckets = reinterpret_cast<const std::uint32_t*>(
        reinterpret_cast<const ElfW(Addr)*>(table + 4) + bloom_size);
    const std::uint32_t* chains = buckets + nbuckets;
    std::uint32_t last = 0;
    for (std::uint32_t b = 0; b < nbuckets; ++b) last = buckets[b] > last ? buckets[b] : last;
    if (last < symoffset) return symoffset;
    while ((chains[last - symoffset] & 1) == 0) ++last;
    return std::size_t{last} + 1;
}

// The address of the defined dynamic symbol `__rustc_proc_macro_decls_<id>__`,
// or 0 when there is not exactly one.
ElfW(Addr) find_decls(const Image& image) {
    const ElfW(Dyn)* dynamic = nullptr;
    for (ElfW(Half) i = 0; i < image.phnum; ++i) {
        if (image.phdr[i].p_type == PT_DYNAMIC) {
            dynamic = reinterpret_cast<const ElfW(Dyn)*>(image.bias + image.phdr[i].p_vaddr);
        }
    }
    if (dynamic == nullptr) return 0;
    const ElfW(Sym)* symbols = nullptr;
    const char* strings = nullptr;
    std::size_t strings_size = 0;
    std::size_t count = 0;
    for (const ElfW(Dyn)* d = dynamic; d->d_tag != DT_NULL; ++d) {
        switch (d->d_tag) {
            case DT_SYMTAB: symbols = dyn_ptr<ElfW(Sym)>(image, d->d_un.d_ptr); break;
            case DT_STRTAB: strings = dyn_ptr<char>(image, d->d_un.d_ptr); break;
            case DT_STRSZ: strings_size = d->d_un.d_val; break;
            case DT_HASH: count = dyn_ptr<ElfW(Word)>(image, d->d_un.d_ptr)[1]; break;
            case DT_GNU_HASH:
                if (count == 0) count = gnu_hash_symbols(dyn_ptr<std::uint32_t>(image, d->d_un.d_ptr));
                break;
            default: break;
        }
    }
    if (symbols == nullptr || strings == nullptr) return 0;
    ElfW(Addr) found = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const ElfW(Sym)& sym = symbols[i];
        if (sym.st_shndx == SHN_UNDEF || sym.st_name >= strings_size) continue;
        const std::string_view name{strings + sym.st_name,
                                    strnlen(strings + sym.st_name, strings_size - sym.st_name)};
        if (name.size() <= decls_prefix.size() + decls_suffix.size() || !name.starts_with(decls_prefix) ||
            !name.ends_with(decls_suffix)) {
            continue;
        }
        if (found != 0) return 0;
        found = image.bias + sym.st_value;
    }
    return found;
}

// The protection the loader left on the page at `page_start`: that of its
// segment, less write access where the loader protected the RELRO range,
// which it does for the whole pages inside it only. -1 if no segment holds it.
int protection_of(const Image& image, ElfW(Addr) page_start, ElfW(Addr) page_size) {
    int prot = -1;
    for (ElfW(Half) i = 0; i < image.phnum; ++i) {
        const ElfW(Phdr)& ph = image.phdr[i];
        const ElfW(Addr) start = image.bias + ph.p_vaddr;
        if (ph.p_type == PT_LOAD && page_start + page_size > start && page_start < start + ph.p_memsz) {
            prot = ((ph.p_flags & PF_R) ? PROT_READ : 0) | ((ph.p_flags & PF_W) ? PROT_WRITE : 0);
        }
    }
    for (ElfW(Half) i = 0; i < image.phnum && prot != -1; ++i) {
        const ElfW(Phdr)& ph = image.phdr[i];
        if (ph.p_type != PT_GNU_RELRO) continue;
        const ElfW(Addr) start = (image.bias + ph.p_vaddr) & ~(page_size - 1);
        const ElfW(Addr) end = (image.bias + ph.p_vaddr + ph.p_memsz) & ~(page_size - 1);
        if (page_start >= start && page_start < end) prot &= ~PROT_WRITE;
    }
    return prot;
}

// The Rust side declares exactly this one attribute; anything else means the
// slice is not the one this code knows how to replace.
bool is_ours(const ProcMacroSlice& slice) {
    if (slice.len != 1 || slice.data == nullptr || slice.data[0].kind != ProcMacroKind::Attr) return false;
    const auto& name = slice.data[0].body.attr.name;
    return std::string_view{name.data, name.len} == "asm_cfg";
}

// Stores the C++ table's address into the slice's data pointer: one aligned
// pointer, so on one page.
bool store(const Image& image, ProcMacroSlice* slice) {
    const long size = sysconf(_SC_PAGESIZE);
    if (size <= 0) return false;
    const auto page_size = static_cast<ElfW(Addr)>(size);
    const auto page_start = reinterpret_cast<ElfW(Addr)>(&slice->data) & ~(page_size - 1);
    const int prot = protection_of(image, page_start, page_size);
    if (prot == -1) return false;
    if (prot & PROT_WRITE) {
        slice->data = quarnel_proc_macro_table;
        return true;
    }
    void* page = reinterpret_cast<void*>(page_start);
    if (mprotect(page, page_size, prot | PROT_WRITE) != 0) return false;
    slice->data = quarnel_proc_macro_table;
    mprotect(page, page_size, prot);
    return true;
}

__attribute__((constructor)) void attach() noexcept {
    Image image;
    if (dl_iterate_phdr(&find_self, &image) == 0) return;
    const ElfW(Addr) decls = find_decls(image);
    if (decls == 0) return;
    auto* slice = reinterpret_cast<ProcMacroSlice*>(decls);
    if (!is_ours(*slice)) return;
    store(image, slice);
}

}  // namespace
