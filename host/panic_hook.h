// The panic reporter: what runs at the point of a panic, before unwinding.
//
// C++ has no process-wide panic hook, so the library keeps its own: every
// panic function (panic.h) calls the current reporter and then throws. The
// default reporter prints the way Rust's runtime does. During an expansion
// the library installs a reporter that stays silent, because the message is
// returned to the compiler, which shows it itself.
#pragma once

#include <functional>

#include "host/panic.h"

namespace quarnel::host {

struct PanicReport {
    const PanicMessage& message;
    SourceLocation location;
    bool can_unwind = true;
};

using PanicReporter = std::function<void(const PanicReport&)>;

// Prints "thread '<name>' panicked at <file>:<line>:<column>:" and the message on stderr.
void default_panic_reporter(const PanicReport& report);

// Replaces the process-wide reporter; an empty function restores the default.
void set_panic_reporter(PanicReporter reporter);
// Removes the current reporter and returns it (the default when none was set).
PanicReporter take_panic_reporter();
// Runs the current reporter. Called by the panic functions before they throw.
void report_panic(const PanicReport& report) noexcept;

// Installs, once per process, a reporter that hides panics raised during an
// expansion and passes every other panic to the reporter it replaced. Only the
// first call's `force_show_panics` counts: when true, nothing is hidden.
void maybe_install_panic_hook(bool force_show_panics);

namespace testing {
// Forgets that the expansion reporter was installed, so that the next
// maybe_install_panic_hook installs it again over the current reporter.
void reset_panic_hook_installation();
}  // namespace testing

}  // namespace quarnel::host
