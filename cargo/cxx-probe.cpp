// What a C++ compiler is and what it makes code for, as its preprocessor
// says: `c++ -std=c++20 -E -P cxx-probe.cpp` prints one `quarnel_cxx` line.
// Read by the Cargo build script and by CMake (cmake/QuarnelPlugin.cmake),
// which compare the machine with the one rustc runs on: the plug-in is
// loaded into that rustc, so its C++ code must be for the same machine.
//
//   quarnel_cxx <gcc|clang|other> <major> <__cplusplus> "<arch>" <pointer bytes> "<little|big>"
//
// <arch> is named as rustc's `target_arch`, or `unknown`, when only the
// pointer size and byte order are compared. The names are strings, which
// no macro of a GNU mode (`mips`, `i386`) can replace.
#if defined(__x86_64__) || defined(_M_X64)
#define QUARNEL_ARCH "x86_64"
#elif defined(__i386__) || defined(_M_IX86)
#define QUARNEL_ARCH "x86"
#elif defined(__aarch64__) || defined(_M_ARM64)
#define QUARNEL_ARCH "aarch64"
#elif defined(__arm__) || defined(_M_ARM)
#define QUARNEL_ARCH "arm"
#elif defined(__riscv) && __riscv_xlen == 64
#define QUARNEL_ARCH "riscv64"
#elif defined(__riscv)
#define QUARNEL_ARCH "riscv32"
#elif defined(__powerpc64__)
#define QUARNEL_ARCH "powerpc64"
#elif defined(__powerpc__)
#define QUARNEL_ARCH "powerpc"
#elif defined(__s390x__)
#define QUARNEL_ARCH "s390x"
#elif defined(__loongarch64)
#define QUARNEL_ARCH "loongarch64"
#elif defined(__mips64)
#define QUARNEL_ARCH "mips64"
#elif defined(__mips__)
#define QUARNEL_ARCH "mips"
#elif defined(__sparc__) && defined(__arch64__)
#define QUARNEL_ARCH "sparc64"
#else
#define QUARNEL_ARCH "unknown"
#endif

#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
#define QUARNEL_ENDIAN "big"
#else
#define QUARNEL_ENDIAN "little"
#endif

#if defined(__clang__)
quarnel_cxx clang __clang_major__ __cplusplus QUARNEL_ARCH __SIZEOF_POINTER__ QUARNEL_ENDIAN
#elif defined(__GNUC__)
quarnel_cxx gcc __GNUC__ __cplusplus QUARNEL_ARCH __SIZEOF_POINTER__ QUARNEL_ENDIAN
#else
quarnel_cxx other 0 __cplusplus QUARNEL_ARCH __SIZEOF_POINTER__ QUARNEL_ENDIAN
#endif
