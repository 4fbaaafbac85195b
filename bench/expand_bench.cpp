// Time, instructions, memory and bridge requests per expansion, through the
// host simulator: a small, a medium and a 10,000-statement function, and
// function bodies of 1,000 to 1,000,000 tokens.
//
//     build/bench/expand_bench [--benchmark_filter=...]
//
// Each iteration is one whole expansion as the compiler runs it: the
// simulator lexes the fixture, the library reads, rewrites and prints it,
// and the simulator decodes the reply. The Lex benchmarks time the
// simulator's lexing of the same fixtures alone, so the library's share is
// the difference.
//
// Counters of an expansion:
//   tokens         input tokens (every leaf and every group one token)
//   requests       bridge requests
//   instr/token    user-mode instructions retired per input token, counted by
//                  the processor around the measured loop (perf_event_open);
//                  absent where the machine has no counter (a note on stderr)
//   peak_bytes     the most heap memory live at once during one expansion,
//                  library and simulator together (a counting operator new,
//                  switched on for one extra, untimed expansion)
//   bytes/token    peak_bytes per input token
#include <benchmark/benchmark.h>
#include <linux/perf_event.h>
#include <malloc.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>

#include "tools/sim/host.h"
#include "tools/sim/lexer.h"

// --- Heap accounting --------------------------------------------------------
// Counts live bytes (by the allocator's usable size, on both sides) only while
// switched on, so the timed loops pay one relaxed load per allocation.
namespace heap {
std::atomic<bool> on{false};
std::atomic<long long> live{0};
std::atomic<long long> peak{0};

void* note_alloc(void* p) {
    if (p == nullptr) throw std::bad_alloc();
    if (on.load(std::memory_order_relaxed)) {
        long long now = live.fetch_add(static_cast<long long>(malloc_usable_size(p))) +
                        static_cast<long long>(malloc_usable_size(p));
        long long old = peak.load();
        while (now > old && !peak.compare_exchange_weak(old, now)) {}
    }
    return p;
}

void note_free(void* p) {
    if (p != nullptr && on.load(std::memory_order_relaxed)) live.fetch_sub(static_cast<long long>(malloc_usable_size(p)));
    std::free(p);
}

void* aligned(std::size_t n, std::align_val_t a) {
    std::size_t al = static_cast<std::size_t>(a);
    return note_alloc(std::aligned_alloc(al, (n + al - 1) / al * al));
}
}  // namespace heap

void* operator new(std::size_t n) { return heap::note_alloc(std::malloc(n ? n : 1)); }
void* operator new[](std::size_t n) { return heap::note_alloc(std::malloc(n ? n : 1)); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
    try { return heap::note_alloc(std::malloc(n ? n : 1)); } catch (...) { return nullptr; }
}
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept {
    try { return heap::note_alloc(std::malloc(n ? n : 1)); } catch (...) { return nullptr; }
}
void* operator new(std::size_t n, std::align_val_t a) { return heap::aligned(n, a); }
void* operator new[](std::size_t n, std::align_val_t a) { return heap::aligned(n, a); }
void operator delete(void* p) noexcept { heap::note_free(p); }
void operator delete[](void* p) noexcept { heap::note_free(p); }
void operator delete(void* p, std::size_t) noexcept { heap::note_free(p); }
void operator delete[](void* p, std::size_t) noexcept { heap::note_free(p); }
void operator delete(void* p, std::align_val_t) noexcept { heap::note_free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { heap::note_free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { heap::note_free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { heap::note_free(p); }

namespace {

using namespace quarnel;

// --- Instruction counter ---------------------------------------------------------
// User-mode instructions of this thread, or nothing where the kernel or the
// machine (a virtual one, often) offers no hardware counter.
class InstructionCounter {
public:
    InstructionCounter() {
        perf_event_attr attr{};
        attr.type = PERF_TYPE_HARDWARE;
        attr.size = sizeof attr;
        attr.config = PERF_COUNT_HW_INSTRUCTIONS;
        attr.disabled = 1;
        attr.exclude_kernel = 1;
        attr.exclude_hv = 1;
        fd_ = static_cast<int>(syscall(SYS_perf_event_open, &attr, 0, -1, -1, 0));
        if (fd_ < 0) {
            static bool said = false;
            if (!said) std::fprintf(stderr, "expand_bench: no instruction counter here (perf_event_open failed); "
                                            "instr/token is not reported\n");
            said = true;
        }
    }
    ~InstructionCounter() {
        if (fd_ >= 0) close(fd_);
    }
    InstructionCounter(const InstructionCounter&) = delete;
    InstructionCounter& operator=(const InstructionCounter&) = delete;

    bool works() const { return fd_ >= 0; }
    void start() {
        if (fd_ < 0) return;
        ioctl(fd_, PERF_EVENT_IOC_RESET, 0);
        ioctl(fd_, PERF_EVENT_IOC_ENABLE, 0);
    }
    // Instructions since start(), or -1.
    long long stop() {
        if (fd_ < 0) return -1;
        ioctl(fd_, PERF_EVENT_IOC_DISABLE, 0);
        long long n = 0;
        if (read(fd_, &n, sizeof n) != static_cast<ssize_t>(sizeof n)) return -1;
        return n;
    }

private:
    int fd_ = -1;
};

const char* const kArg = "all(unix, feature = \"fast\")";

const std::string kSmall = "#[inline]\npub fn scale(n: u32) -> u32 { n + 1 }";

const std::string kMedium = R"(/// Sums the values that pass the filter.
#[inline]
pub fn total<'a, T: Copy + Into<u64>>(items: &'a [T], keep: impl Fn(&T) -> bool) -> u64
where
    T: 'a,
{
    let mut sum = 0u64;
    for item in items.iter().filter(|x| keep(x)) {
        sum += (*item).into();
    }
    if sum > 1_000 {
        println!("large: {}", sum);
    }
    match sum {
        0 => 0,
        n if n % 2 == 0 => n / 2,
        n => 3 * n + 1,
    }
})";

// 10,000 statements of a few common shapes.
std::string big_function() {
    std::string s = "pub fn big(input: &[u64]) -> u64 {\n    let mut acc = 0u64;\n";
    for (int i = 0; i < 10'000; ++i) {
        std::string n = std::to_string(i);
        switch (i % 4) {
        case 0: s += "    let v" + n + " = input[" + n + " % input.len()] * 3 + 1;\n"; break;
        case 1: s += "    acc = acc.wrapping_add(v" + std::to_string(i - 1) + ");\n"; break;
        case 2: s += "    if acc > " + n + " { acc -= 1; }\n"; break;
        default: s += "    debug_assert!(acc != u64::MAX, \"step {}\", " + n + ");\n"; break;
        }
    }
    s += "    acc\n}";
    return s;
}

const std::string& fixture(int which) {
    static const std::string big = big_function();
    switch (which) {
    case 0: return kSmall;
    case 1: return kMedium;
    default: return big;
    }
}

// A function whose body holds about `tokens` tokens of everyday code: the
// same block repeated (75 tokens each), so the shape does not change with
// the size.
std::string sized_function(long tokens) {
    std::string s = "pub fn sized(input: &[u64]) -> u64 {\n    let mut acc = 0u64;\n";
    const char* piece =
        "    {\n        let v = input.iter().map(|x| x.wrapping_mul(3)).fold(acc, |a, b| a ^ b);\n"
        "        acc = match v % 3 { 0 => acc.wrapping_add(v), 1 => acc ^ v, _ => acc.rotate_left(1) };\n"
        "        if acc > 1000 { acc -= 1; }\n    }\n";
    for (long n = 20; n + 75 <= tokens; n += 75) s += piece;
    s += "    acc\n}";
    return s;
}

std::size_t count_tokens(const std::string& src) {
    sim::SpanTable spans;
    sim::LexResult r = sim::lex(src, spans);
    std::size_t n = 0;
    std::vector<const sim::Trees*> pending{&r.trees};
    while (!pending.empty()) {
        const sim::Trees* t = pending.back();
        pending.pop_back();
        for (const sim::Tree& x : *t) {
            ++n;
            if (x.kind == sim::Tree::Kind::Group) pending.push_back(&x.inner);
        }
    }
    return n;
}

// Runs the expansions of `state` and reports the counters above.
void run_expansions(benchmark::State& state, const std::string& item) {
    sim::Host host;
    std::uint32_t requests = 0;
    InstructionCounter counter;
    counter.start();
    for (auto _ : state) {
        sim::Expansion e = host.expand(kArg, item);
        if (e.outcome != sim::Expansion::Outcome::Stream || !e.clean() || !e.compile_errors().empty()) {
            std::string why = e.panic;
            for (const sim::CompileError& c : e.compile_errors()) why += c.message + "; ";
            state.SkipWithError(("not rewritten: " + why).c_str());
            return;
        }
        requests = e.total_requests();
        benchmark::DoNotOptimize(e.output.data());
    }
    long long instructions = counter.stop();

    // One more expansion, untimed, with the heap accounting on.
    heap::live = 0;
    heap::peak = 0;
    heap::on = true;
    {
        sim::Expansion e = host.expand(kArg, item);
        benchmark::DoNotOptimize(e.output.data());
    }
    heap::on = false;

    double tokens = static_cast<double>(count_tokens(item));
    state.counters["requests"] = requests;
    state.counters["tokens"] = tokens;
    if (instructions >= 0 && state.iterations() > 0)
        state.counters["instr/token"] = static_cast<double>(instructions) / static_cast<double>(state.iterations()) / tokens;
    state.counters["peak_bytes"] = static_cast<double>(heap::peak.load());
    state.counters["bytes/token"] = static_cast<double>(heap::peak.load()) / tokens;
}

void Expand(benchmark::State& state) { run_expansions(state, fixture(static_cast<int>(state.range(0)))); }

// Time per token against the size of the body (bench/plot.py draws it).
void ExpandSized(benchmark::State& state) {
    const std::string item = sized_function(state.range(0));
    run_expansions(state, item);
}

void Lex(benchmark::State& state) {
    const std::string& item = fixture(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        sim::SpanTable spans;
        sim::LexResult r = sim::lex(item, spans);
        benchmark::DoNotOptimize(r.trees.data());
    }
}

// 0: small, 1: medium, 2: 10,000 statements.
BENCHMARK(Expand)->ArgName("fixture")->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);
BENCHMARK(Lex)->ArgName("fixture")->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);
BENCHMARK(ExpandSized)->ArgName("tokens")->RangeMultiplier(10)->Range(1'000, 1'000'000)
    ->Arg(3'000)->Arg(30'000)->Arg(300'000)->Unit(benchmark::kMicrosecond);

}  // namespace
