// The panic reporter: run at the point of a panic, hidden during an
// expansion unless the first expansion asked to show panics.
#include <gtest/gtest.h>

#include <pthread.h>

#include <thread>

#include "host/panic_hook.h"
#include "tests/host/fake_host.h"

namespace quarnel::host {
namespace {

// Holds its own strings, so a report can be inspected after the panic that produced it has been
// caught and destroyed.
struct Seen {
    PanicMessage::Kind kind;
    std::string text;
    std::string file;
    unsigned line;
    unsigned column;
};

class PanicReporterTest : public ::testing::Test {
protected:
    // The first installation call decides for good whether panics are shown, so that decision is
    // cleared before every test; otherwise the result would depend on the order of the tests.
    void SetUp() override {
        testing::reset_panic_hook_installation();
        set_panic_reporter([this](const PanicReport& r) {
            seen.push_back({r.message.kind, std::string(r.message.text()), r.location.file, r.location.line,
                            r.location.column});
        });
    }
    // The reporter captures the fixture, so it must be replaced before the fixture is destroyed.
    void TearDown() override {
        testing::reset_panic_hook_installation();
        set_panic_reporter([](const PanicReport&) {});
    }
    std::vector<Seen> seen;
};

TEST_F(PanicReporterTest, EveryPanicFunctionReportsBeforeThrowingExceptResume) {
    // The + 1 points at the next line. Keep the first panic directly below, or the line check
    // fails.
    unsigned line = __LINE__ + 1;
    EXPECT_EQ(fake::panic_message([] { panic("static"); }).kind, PanicMessage::Kind::StaticStr);
    EXPECT_EQ(fake::panic_message([] { panic(std::string("owned")); }).kind, PanicMessage::Kind::String);
    EXPECT_EQ(fake::panic_message([] { panic_unknown(); }).kind, PanicMessage::Kind::Unknown);
    // A message of kind String takes its text from the last member; the middle one serves static
    // texts.
    PanicMessage resumed{PanicMessage::Kind::String, {}, "from the compiler"};
    EXPECT_EQ(fake::panic_message([&] { resume_panic(resumed); }).text(), "from the compiler");
    // Four panics were caught but three reported: resume_panic throws without calling the
    // reporter.
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0].text, "static");
    // The caller's place, not the panic function's.
    EXPECT_TRUE(std::string_view(seen[0].file).ends_with("tests/host/panic_test.cpp")) << seen[0].file;
    EXPECT_EQ(seen[0].line, line);
    EXPECT_GT(seen[0].column, 0u);
    EXPECT_EQ(seen[1].text, "owned");
    EXPECT_EQ(seen[2].kind, PanicMessage::Kind::Unknown);
}

TEST_F(PanicReporterTest, HiddenDuringAnExpansionShownOutside) {
    maybe_install_panic_hook(false);
    maybe_install_panic_hook(true);  // ignored: only the first call counts
    fake::FakeHost host;
    // The panic is still thrown and caught as usual; it is just the report that is left out.
    fake::with_bridge(host, [] { fake::panic_message([] { panic("inside"); }); });
    fake::panic_message([] { panic("outside"); });
    // Joined before `seen` is read, since the other thread appends to the same vector without a
    // lock.
    std::thread([] { fake::panic_message([] { panic("other thread"); }); }).join();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].text, "outside");
    EXPECT_EQ(seen[1].text, "other thread");
}

TEST_F(PanicReporterTest, ForceShowPanicsOfTheFirstCallShowsEverything) {
    // The reverse order of the previous test: true comes first here, so the later false has no
    // effect.
    maybe_install_panic_hook(true);
    maybe_install_panic_hook(false);
    fake::FakeHost host;
    fake::with_bridge(host, [] { fake::panic_message([] { panic("inside"); }); });
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].text, "inside");
}

// Taking the reporter leaves the default one in place, so panics in between are still reported,
// just not to the fixture. Setting the taken one again restores the recording, which is why one
// entry is expected at the end.
TEST_F(PanicReporterTest, TakeReturnsTheInstalledReporter) {
    PanicReporter taken = take_panic_reporter();
    fake::panic_message([] { panic("with the default"); });  // to stderr, not to `seen`
    EXPECT_TRUE(seen.empty());
    set_panic_reporter(taken);
    fake::panic_message([] { panic("again"); });
    EXPECT_EQ(seen.size(), 1u);
}

TEST(DefaultPanicReporter, PrintsTheWayRustDoes) {
    // Captures standard error around a single report and returns exactly what was printed.
    auto report = [](const PanicMessage& m, SourceLocation where) {
        ::testing::internal::CaptureStderr();
        default_panic_reporter(PanicReport{m, where});
        return ::testing::internal::GetCapturedStderr();
    };
    SourceLocation here = SourceLocation::current();
    std::string where = std::string(here.file) + ":" + std::to_string(here.line) + ":" + std::to_string(here.column);
    PanicMessage text{PanicMessage::Kind::StaticStr, "not implemented", {}};
    EXPECT_EQ(report(text, here), "thread 'main' panicked at " + where + ":\nnot implemented\n");
    // A default message has no text, so the type name stands in its place.
    EXPECT_EQ(report(PanicMessage{}, here), "thread 'main' panicked at " + where + ":\nBox<dyn Any>\n");
    std::string named;
    // The rename is done on a separate thread so that the test's own thread keeps its name.
    // `named` is read after the join.
    std::thread([&] {
        pthread_setname_np(pthread_self(), "rustc");
        named = report(text, here);
    }).join();
    EXPECT_EQ(named, "thread 'rustc' panicked at " + where + ":\nnot implemented\n");
}

}  // namespace
}  // namespace quarnel::host
