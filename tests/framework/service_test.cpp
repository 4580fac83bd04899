#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "framework/csv_logger.h"
#include "framework/framework_platform.h"
#include "framework/service.h"
#include "tests/support/test_folder.h"

#ifdef _WIN32
#include <io.h>
static void read_one(int fd) {
    char b;
    (void)!_read(fd, &b, 1);
}
#else
#include <unistd.h>
static void read_one(int fd) {
    char b;
    (void)!::read(fd, &b, 1);
}
#endif

namespace fs = std::filesystem;
using namespace std::chrono;

namespace {

struct TempDir : TestFolder {
    TempDir() : TestFolder("ts-svc-") {}
};

std::vector<std::string> events_in(const fs::path& p) {
    std::vector<std::string> out;
    std::ifstream in(p);
    std::string l;
    std::getline(in, l);  // header
    while (std::getline(in, l)) {
        size_t a = l.find(',');
        size_t b = l.find(',', a + 1);
        size_t c = l.find(',', b + 1);
        out.push_back(l.substr(b + 1, c == std::string::npos ? std::string::npos : c - b - 1));
    }
    return out;
}

double seconds_since(steady_clock::time_point t) { return duration<double>(steady_clock::now() - t).count(); }

// The service loop runs with the handlers and the pipe the framework installs.
class ServiceLoop : public ::testing::Test {
protected:
    static void SetUpTestSuite() { pv_open_wake_pipe(); }
    void SetUp() override {
        pv_install_stop_handlers();  // the Windows C runtime resets a handler once it has run
        ASSERT_GE(g_pv_wait[0], 0);
        g_pv_stop = 0;
    }
    void TearDown() override {
        // Drain the wake byte so the next test waits again.
        if (g_pv_stop) read_one(g_pv_wait[0]);
        g_pv_stop = 0;
    }
};

}  // namespace


TEST_F(ServiceLoop, ScreenshotAfterSettleTime) {
    PvServicePlan plan;
    plan.screenshot = true;
    plan.settle = 0.3;
    int calls = 0;
    auto t0 = steady_clock::now();
    int rc = pv_service_loop(plan, [&] {
        ++calls;
        return 1;
    });
    EXPECT_EQ(rc, 1);  // the screenshot's status ends the loop
    EXPECT_EQ(calls, 1);
    EXPECT_GE(seconds_since(t0), 0.3);
    EXPECT_LT(seconds_since(t0), 1.5);
}

// The screenshot waits for the first frame shown, at most frame_wait past the settle time.
TEST_F(ServiceLoop, ScreenshotWaitsForTheFirstFrame) {
    struct Case {
        double frame_at;  // seconds after the start the frame is shown; < 0: never
        double frame_wait;
        double earliest;  // the screenshot comes no sooner
    };
    for (const Case& k : {Case{0.5, 30, 0.5}, Case{-1, 0.4, 0.5}, Case{0.0, 30, 0.1}}) {
        g_pv_frame_shown = false;
        PvServicePlan plan;
        plan.screenshot = true;
        plan.wait_for_frame = true;
        plan.settle = 0.1;
        plan.frame_wait = k.frame_wait;
        auto t0 = steady_clock::now();
        std::thread drawer([&] {
            if (k.frame_at < 0) return;
            std::this_thread::sleep_for(duration<double>(k.frame_at));
            pv_note_frame_shown();
        });
        bool frame_when_shot = false;
        int rc = pv_service_loop(plan, [&] {
            frame_when_shot = g_pv_frame_shown;
            return 0;
        });
        double at = seconds_since(t0);
        drawer.join();
        EXPECT_EQ(rc, 0);
        EXPECT_GE(at, k.earliest) << "frame at " << k.frame_at;
        EXPECT_EQ(frame_when_shot, k.frame_at >= 0) << "frame at " << k.frame_at;
    }
    g_pv_frame_shown = false;
}

TEST(ScreenshotDelay, FromTheEnvironment) {
    struct Case {
        const char* value;  // nullptr: unset
        double want;
        bool warns;
    };
    for (const Case& k : {Case{nullptr, 2.0, false}, Case{"", 2.0, false}, Case{"3.5", 3.5, false},
                          Case{"120", 120.0, false}, Case{"0", 2.0, true}, Case{"-1", 2.0, true},
                          Case{"soon", 2.0, true}, Case{"2s", 2.0, true}, Case{"1e9", 2.0, true}}) {
#ifdef _WIN32
        _putenv_s("PAVO_SCREENSHOT_DELAY", k.value ? k.value : "");
#else
        if (k.value)
            setenv("PAVO_SCREENSHOT_DELAY", k.value, 1);
        else
            unsetenv("PAVO_SCREENSHOT_DELAY");
#endif
        std::string warning;
        EXPECT_EQ(pv_screenshot_delay(warning), k.want) << (k.value ? k.value : "unset");
        EXPECT_EQ(!warning.empty(), k.warns) << (k.value ? k.value : "unset");
    }
#ifdef _WIN32
    _putenv_s("PAVO_SCREENSHOT_DELAY", "");
#else
    unsetenv("PAVO_SCREENSHOT_DELAY");
#endif
}

TEST_F(ServiceLoop, SignalWakesTheWaitAtOnce) {
    for (int sig : {SIGTERM, SIGINT}) {
        PvServicePlan plan;
        plan.screenshot = true;
        plan.settle = 30;  // far away: only the signal can end the loop in time
        steady_clock::time_point raised;
        std::thread t([&] {
            std::this_thread::sleep_for(milliseconds(200));
            raised = steady_clock::now();
            std::raise(sig);
        });
        bool shot = false;
        int rc = pv_service_loop(plan, [&] {
            shot = true;
            return 1;
        });
        t.join();
        EXPECT_EQ(rc, 0);
        EXPECT_FALSE(shot);
        EXPECT_LT(seconds_since(raised), 0.5) << "signal " << sig;
        TearDown();
        SetUp();
    }
}

TEST_F(ServiceLoop, SamplesAtIntervalThenStops) {
    TempDir t;
    fs::path p = t.path / "log.csv";
    std::string err;
    ASSERT_TRUE(g_logger.open(p.string(), "app", {"v"}, err)) << err;
    PvServicePlan plan;
    plan.log = true;
    plan.interval = 0.25;
    std::thread stopper([] {
        std::this_thread::sleep_for(milliseconds(900));
        std::raise(SIGTERM);
    });
    const auto t0 = steady_clock::now();
    int rc = pv_service_loop(plan, [] { return 1; });
    const double ran = seconds_since(t0);
    stopper.join();
    pv_close_logger();
    pv_close_logger();
    EXPECT_EQ(rc, 0);
    // Samples at 0, 0.25, 0.5, 0.75, then the stop at 0.9 and one shutdown row.
    std::vector<std::string> ev = events_in(p);
    ASSERT_GE(ev.size(), 4u);
    EXPECT_EQ(ev.back(), "shutdown");
    ev.pop_back();
    // A loaded machine (or Wine) may run the stopper late, and the loop samples on
    // meanwhile: at most one a interval of the time it ran, and the first.
    EXPECT_GE(ev.size(), 3u);
    EXPECT_LE(ev.size(), size_t(ran / plan.interval) + 2) << "the loop ran " << ran << " s";
    for (const std::string& e : ev) EXPECT_EQ(e, "sample");
}

TEST_F(ServiceLoop, LateThreadSkipsMissedSamples) {
    TempDir t;
    fs::path p = t.path / "log.csv";
    std::string err;
    ASSERT_TRUE(g_logger.open(p.string(), "app", {}, err)) << err;
    PvServicePlan plan;
    plan.log = true;
    plan.interval = 0.1;
    double stalled = 0;  // how long the lock was held, as measured
    std::thread holder([&stalled] {
        std::this_thread::sleep_for(milliseconds(150));
        {
            // Holding the log lock stalls the thread for about eight intervals.
            std::lock_guard<std::mutex> lock(g_log_mu);
            const auto held = steady_clock::now();
            std::this_thread::sleep_for(milliseconds(800));
            stalled = seconds_since(held);
        }
        std::this_thread::sleep_for(milliseconds(250));
        std::raise(SIGTERM);
    });
    const auto t0 = steady_clock::now();
    int rc = pv_service_loop(plan, [] { return 1; });
    const double ran = seconds_since(t0);
    holder.join();
    pv_close_logger();
    EXPECT_EQ(rc, 0);
    // At least two come whatever the scheduler does: the first one, and the one the
    // stall held up (or the one right after it); a loaded machine may give no more.
    std::vector<std::string> ev = events_in(p);
    ASSERT_FALSE(ev.empty());
    EXPECT_EQ(ev.back(), "shutdown");
    size_t samples = ev.size() - 1;
    EXPECT_GE(samples, 2u);
    // No sample is written while the lock is held, and outside the stall at most one
    // an interval and the first of each stretch (the held-up one after it): the
    // burst that does not skip would add one for each interval of the stall. Taken
    // from the times measured, as a busy machine makes the run longer than planned.
    const double outside = ran - stalled;
    EXPECT_LE(samples, size_t(outside / plan.interval) + 4)
        << "the loop ran " << ran << " s, of which the lock was held " << stalled << " s";
}

TEST(WakeWait, ReturnsOnDataOrTimeout) {
    int fds[2];
    ASSERT_TRUE(pv_make_pipe(fds));
    auto t0 = steady_clock::now();
    pv_wait_readable(fds[0], 0.2);
    double waited = seconds_since(t0);
    EXPECT_GE(waited, 0.19);
    EXPECT_LT(waited, 1.0);

    pv_write_wake_byte(fds[1]);
    t0 = steady_clock::now();
    pv_wait_readable(fds[0], 10);
    EXPECT_LT(seconds_since(t0), 0.5);

    t0 = steady_clock::now();
    pv_wait_readable(-1, 0.1);  // no pipe: a plain sleep
    EXPECT_GE(seconds_since(t0), 0.09);
}

TEST_F(ServiceLoop, ScreenshotAndLogTogether) {
    TempDir t;
    fs::path p = t.path / "log.csv";
    std::string err;
    ASSERT_TRUE(g_logger.open(p.string(), "app", {}, err)) << err;
    PvServicePlan plan;
    plan.screenshot = true;
    plan.log = true;
    plan.settle = 0.3;  // the default interval of 5 s is far after it
    int rc = pv_service_loop(plan, [] { return 0; });
    pv_close_logger();
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(events_in(p), (std::vector<std::string>{"sample", "shutdown"}));
}
