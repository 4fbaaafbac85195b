/*
 * Turns a failure into a printed report followed by a thrown Panic. A panic function fills a
 * PanicMessage and hands it to raise, which runs report_panic and then throws; resume_panic throws
 * at once. All threads share one reporter behind reporter_mutex, which is held to read or swap the
 * pointer but not while a reporter runs. maybe_install_panic_hook wraps the reporter current at
 * that moment, so a later set_panic_reporter replaces the wrapper too.
 */
#include "host/panic.h"

#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "host/bridge.h"
#include "host/panic_hook.h"

namespace quarnel::host {

namespace {

// The process-wide reporter. Null means the default reporter.
std::mutex reporter_mutex;
std::shared_ptr<const PanicReporter> current_reporter;

// Set once the expansion reporter is installed; guarded by reporter_mutex.
bool HIDE_PANICS_DURING_EXPANSION = false;

std::string thread_name() {
    // On Linux the main thread's id equals the process id.
    if (gettid() == getpid()) return "main";
    char name[64] = {};
    if (pthread_getname_np(pthread_self(), name, sizeof name) != 0 || name[0] == '\0') return "<unnamed>";
    return name;
}

[[noreturn]] void raise(PanicMessage message, SourceLocation where) {
    // The report refers to message instead of copying it, so it has to run before the move below
    // empties it.
    report_panic(PanicReport{message, where});
    throw Panic{std::move(message)};
}

}  // namespace

void default_panic_reporter(const PanicReport& report) {
    std::string text = "thread '" + thread_name() + "' panicked at " + report.location.file + ":" +
                       std::to_string(report.location.line) + ":" +
                       std::to_string(report.location.column) + ":\n";
    // Rust shows a payload that is no text this way.
    text += report.message.kind == PanicMessage::Kind::Unknown ? std::string_view("Box<dyn Any>")
                                                               : report.message.text();
    text += '\n';
    // One call for the whole text keeps reports of several threads from mixing, as stdio locks the
    // stream per call.
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
}

void set_panic_reporter(PanicReporter reporter) {
    std::shared_ptr<const PanicReporter> next;
    if (reporter) next = std::make_shared<const PanicReporter>(std::move(reporter));
    std::lock_guard lock(reporter_mutex);
    current_reporter = std::move(next);
}

PanicReporter take_panic_reporter() {
    std::shared_ptr<const PanicReporter> taken;
    {
        std::lock_guard lock(reporter_mutex);
        taken = std::move(current_reporter);
        current_reporter.reset();
    }
    if (!taken) return default_panic_reporter;
    // Copied, not moved, because another thread may still be running the shared reporter.
    return *taken;
}

void report_panic(const PanicReport& report) noexcept {
    std::shared_ptr<const PanicReporter> reporter;
    {
        // Held for the copy alone: the reporter can then call set_panic_reporter without deadlock,
        // and the copied pointer keeps it alive if another thread replaces it meanwhile.
        std::lock_guard lock(reporter_mutex);
        reporter = current_reporter;
    }
    // A reporter that fails while a panic is being raised leaves nothing
    // sensible to do, as with a panic inside a panic.
    try {
        if (reporter)
            (*reporter)(report);
        else
            default_panic_reporter(report);
    } catch (...) {
        std::abort();
    }
}

void maybe_install_panic_hook(bool force_show_panics) {
    std::lock_guard lock(reporter_mutex);
    if (HIDE_PANICS_DURING_EXPANSION) return;
    HIDE_PANICS_DURING_EXPANSION = true;
    std::shared_ptr<const PanicReporter> previous = std::move(current_reporter);
    // Silent when force_show_panics is false and both is_available() and can_unwind are true;
    // otherwise the report is passed on. A null previous stands for the default reporter.
    PanicReporter hiding = [previous, force_show_panics](const PanicReport& report) {
        if (force_show_panics || !is_available() || !report.can_unwind) {
            if (previous)
                (*previous)(report);
            else
                default_panic_reporter(report);
        }
    };
    current_reporter = std::make_shared<const PanicReporter>(std::move(hiding));
}

namespace testing {
void reset_panic_hook_installation() {
    std::lock_guard lock(reporter_mutex);
    // current_reporter stays, so unless it is replaced first, the next install wraps the earlier
    // hiding reporter, which keeps its own force_show_panics.
    HIDE_PANICS_DURING_EXPANSION = false;
}
}  // namespace testing

void panic(const char* static_text, SourceLocation where) {
    PanicMessage message;
    message.kind = PanicMessage::Kind::StaticStr;
    message.static_text = static_text;
    raise(std::move(message), where);
}

void panic(std::string text, SourceLocation where) {
    PanicMessage message;
    message.kind = PanicMessage::Kind::String;
    message.owned = std::move(text);
    raise(std::move(message), where);
}

void panic_unknown(SourceLocation where) { raise(PanicMessage{}, where); }

void resume_panic(PanicMessage message) { throw Panic{std::move(message)}; }

}  // namespace quarnel::host
