// The bounded work queue behind password hashing: what it refuses and when,
// and how its threads are scheduled.
#include "util/work_queue.hpp"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <algorithm>
#include <atomic>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace tarnwick::util {
namespace {

using namespace std::chrono_literals;

// What one job came to: its result or the reason it was refused.
struct Outcome {
    std::optional<int> result;
    std::optional<Refusal> refused;
};

boost::asio::awaitable<void> submit(WorkQueue& queue, std::function<int()> work, bool wanted_flag, Outcome& out) {
    auto wanted = [wanted_flag] { return wanted_flag; };
    try {
        int r = co_await queue.run(work, wanted);
        out.result = r;
    } catch (const Refused& e) {
        out.refused = e.reason();
    }
}

TEST(WorkQueue, RefusesWhatItCannotServeInTime) {
    WorkQueueOptions options;
    options.threads = 1;
    options.max_waiting = 3;
    options.max_wait = 100ms;
    options.priority = ThreadPriority::normal;
    WorkQueue queue(options);

    // The only thread is held until released; meanwhile jobs pile up.
    std::promise<void> release;
    auto held = release.get_future().share();
    std::promise<void> started;
    auto started_future = started.get_future();

    boost::asio::io_context ioc;
    std::vector<Outcome> outcomes(6);
    boost::asio::co_spawn(ioc, submit(queue, [&, held] { started.set_value(); held.wait(); return 1; }, true, outcomes[0]),
                          boost::asio::detached);
    ioc.poll();
    ASSERT_EQ(started_future.wait_for(5s), std::future_status::ready);
    for (std::size_t i = 1; i < outcomes.size(); ++i) {
        boost::asio::co_spawn(ioc, submit(queue, [i] { return static_cast<int>(i) + 1; }, i != 2, outcomes[i]),
                              boost::asio::detached);
    }
    ioc.poll();
    EXPECT_EQ(queue.waiting(), 3u);
    // Beyond max_waiting: refused at once, before anything ran.
    ASSERT_EQ(outcomes[4].refused, Refusal::full);
    ASSERT_EQ(outcomes[5].refused, Refusal::full);

    std::this_thread::sleep_for(150ms);
    release.set_value();
    ioc.run_for(5s);

    EXPECT_EQ(outcomes[0].result, 1);
    // The three that waited longer than max_wait are dropped unrun.
    for (std::size_t i = 1; i <= 3; ++i) EXPECT_EQ(outcomes[i].refused, Refusal::expired) << i;
    EXPECT_EQ(queue.waiting(), 0u);

    // Once free, it runs what is wanted and skips what is not.
    Outcome fresh, unwanted;
    boost::asio::co_spawn(ioc, submit(queue, [] { return 42; }, true, fresh), boost::asio::detached);
    boost::asio::co_spawn(ioc, submit(queue, [] { return 43; }, false, unwanted), boost::asio::detached);
    ioc.restart();
    ioc.run_for(5s);
    EXPECT_EQ(fresh.result, 42);
    EXPECT_EQ(unwanted.refused, Refusal::unwanted);
    EXPECT_FALSE(unwanted.result);
}

boost::asio::awaitable<void> submit_as(WorkQueue& queue, std::string requester, std::function<int()> work,
                                      Outcome& out) {
    auto wanted = [] { return true; };
    try {
        int r = co_await queue.run(work, wanted, requester);
        out.result = r;
    } catch (const Refused& e) {
        out.refused = e.reason();
    }
}

TEST(WorkQueue, OneRequesterWaitsInItsShareOfTheQueueOnly) {
    WorkQueueOptions options;
    options.threads = 1;
    options.max_waiting = 5;
    options.max_waiting_per_requester = 2;
    options.max_wait = 60s;
    options.priority = ThreadPriority::normal;
    WorkQueue queue(options);
    boost::asio::io_context ioc;

    // Holds the only thread with a job of `requester`; returns the release.
    auto hold_thread = [&](const std::string& requester, Outcome& out) {
        auto release = std::make_shared<std::promise<void>>();
        auto started = std::make_shared<std::promise<void>>();
        auto held = release->get_future().share();
        auto running = started->get_future();
        boost::asio::co_spawn(ioc, submit_as(queue, requester, [started, held] {
                                  started->set_value();
                                  held.wait();
                                  return 0;
                              }, out),
                              boost::asio::detached);
        ioc.poll();
        EXPECT_EQ(running.wait_for(5s), std::future_status::ready);
        return release;
    };

    struct Case {
        const char* requester;  // "": nobody in particular
        std::optional<Refusal> refused;
    };
    const Case cases[] = {
        // A running job is no longer waiting: "a" still has its whole share.
        {"a", std::nullopt}, {"a", std::nullopt}, {"a", Refusal::over_share},
        {"b", std::nullopt}, {"b", std::nullopt}, {"b", Refusal::over_share},
        {"", std::nullopt},  // counts in the queue only
        {"c", Refusal::full}, {"", Refusal::full},
    };
    Outcome first;
    auto release = hold_thread("a", first);
    std::vector<Outcome> outcomes(std::size(cases));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        boost::asio::co_spawn(ioc, submit_as(queue, cases[i].requester, [i] { return static_cast<int>(i); }, outcomes[i]),
                              boost::asio::detached);
        ioc.poll();
        EXPECT_EQ(outcomes[i].refused, cases[i].refused) << i << " from \"" << cases[i].requester << "\"";
    }
    EXPECT_EQ(queue.waiting(), 5u);
    release->set_value();
    ioc.run_for(5s);
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        if (!cases[i].refused) EXPECT_EQ(outcomes[i].result, static_cast<int>(i)) << i;
    }
    EXPECT_EQ(queue.waiting(), 0u);

    // Each share is free again once its jobs have started.
    ioc.restart();
    Outcome again;
    release = hold_thread("b", again);
    std::vector<Outcome> later(3);
    for (auto& out : later) {
        boost::asio::co_spawn(ioc, submit_as(queue, "a", [] { return 7; }, out), boost::asio::detached);
        ioc.poll();
    }
    EXPECT_FALSE(later[0].refused);
    EXPECT_FALSE(later[1].refused);
    EXPECT_EQ(later[2].refused, Refusal::over_share);
    release->set_value();
    ioc.run_for(5s);
    EXPECT_EQ(later[0].result, 7);
    EXPECT_EQ(later[1].result, 7);
}

TEST(WorkQueue, ThreadsRunBelowTheCallersPriority) {
    // New threads start with the nice value of the thread that made them.
    const int base = getpriority(PRIO_PROCESS, static_cast<id_t>(gettid()));
    struct Case {
        ThreadPriority priority;
        int policy;
        int nice;
    };
    const Case cases[] = {
        {ThreadPriority::normal, SCHED_OTHER, base},
        {ThreadPriority::low, SCHED_OTHER, 19},
        {ThreadPriority::idle, SCHED_IDLE, 0},
    };
    for (const auto& c : cases) {
        WorkQueueOptions options;
        options.threads = 1;
        options.priority = c.priority;
        WorkQueue queue(options);
        boost::asio::io_context ioc;
        Outcome policy, nice;
        boost::asio::co_spawn(ioc, submit(queue, [] { return sched_getscheduler(0); }, true, policy),
                              boost::asio::detached);
        boost::asio::co_spawn(
            ioc, submit(queue, [] { return getpriority(PRIO_PROCESS, static_cast<id_t>(gettid())); }, true, nice),
            boost::asio::detached);
        ioc.run_for(5s);
        EXPECT_EQ(policy.result, c.policy) << static_cast<int>(c.priority);
        if (c.policy != SCHED_IDLE) EXPECT_EQ(nice.result, c.nice) << static_cast<int>(c.priority);
    }
    EXPECT_EQ(sched_getscheduler(0), SCHED_OTHER) << "the caller's thread keeps its class";
    EXPECT_EQ(getpriority(PRIO_PROCESS, static_cast<id_t>(gettid())), base);
}

TEST(WorkQueue, CallsOnIdleOnceAfterEachSpellOfWork) {
    using Clock = std::chrono::steady_clock;
    // When on_idle ran, and when the latest job ended. Only what happened
    // is compared, never how long the test's own steps took: a slow or busy
    // machine may delay a call, never bring it forward.
    std::mutex mutex;
    std::vector<Clock::time_point> calls;
    Clock::time_point last_end{};
    const auto idle_calls = [&] {
        const std::lock_guard lock(mutex);
        return calls.size();
    };
    const auto wait_for_calls = [&](std::size_t n) {
        const auto deadline = Clock::now() + 10s;
        while (idle_calls() < n && Clock::now() < deadline) std::this_thread::sleep_for(10ms);
        return idle_calls();
    };
    const auto call_after = [&](std::size_t call, Clock::time_point since) {
        const std::lock_guard lock(mutex);
        return calls.at(call) - since;
    };

    WorkQueueOptions options;
    options.threads = 2;
    options.priority = ThreadPriority::normal;
    options.idle_after = 300ms;
    options.on_idle = [&] {
        const std::lock_guard lock(mutex);
        calls.push_back(Clock::now());
    };
    std::optional<WorkQueue> queue(std::in_place, options);

    boost::asio::io_context ioc;
    std::this_thread::sleep_for(600ms);
    EXPECT_EQ(idle_calls(), 0u) << "nothing ran yet, nothing to give back";

    // A spell of jobs closer together than idle_after, one of them longer
    // than idle_after: no call while it lasts, one once it has been over
    // for idle_after.
    std::vector<Outcome> outcomes(4);
    for (std::size_t i = 0; i < outcomes.size(); ++i) {
        boost::asio::co_spawn(ioc, submit(*queue, [&, i] {
            std::this_thread::sleep_for(i == 1 ? 700ms : 50ms);
            const std::lock_guard lock(mutex);
            last_end = std::max(last_end, Clock::now());
            return 1;
        }, true, outcomes[i]), boost::asio::detached);
    }
    ioc.run_for(5s);
    for (const auto& o : outcomes) EXPECT_EQ(o.result, 1);
    ASSERT_EQ(wait_for_calls(1), 1u);
    EXPECT_GE(call_after(0, last_end), options.idle_after) << "called before the spell had ended";
    std::this_thread::sleep_for(600ms);
    EXPECT_EQ(idle_calls(), 1u) << "idle time alone does not call it again";

    // A refused job counts as a spell too (it may have run partly).
    Outcome unwanted;
    const auto refused_at = Clock::now();
    boost::asio::co_spawn(ioc, submit(*queue, [] { return 2; }, false, unwanted), boost::asio::detached);
    ioc.restart();
    ioc.run_for(5s);
    EXPECT_EQ(unwanted.refused, Refusal::unwanted);
    ASSERT_EQ(wait_for_calls(2), 2u);
    EXPECT_GE(call_after(1, refused_at), options.idle_after);

    // Going away gives back what the last spell kept, without waiting.
    Outcome last;
    boost::asio::co_spawn(ioc, submit(*queue, [] { return 3; }, true, last), boost::asio::detached);
    ioc.restart();
    ioc.run_for(5s);
    const std::size_t before = idle_calls();  // 2, unless this thread was kept from running for idle_after
    queue.reset();
    EXPECT_EQ(idle_calls(), before + 1);
}

}  // namespace
}  // namespace tarnwick::util
