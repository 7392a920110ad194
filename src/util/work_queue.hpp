// A thread pool for expensive work that clients can ask for cheaply (password
// hashing): its queue is bounded in length, in waiting time and in what one
// requester may hold of it, a job whose client has gone is skipped, and its
// threads yield the cores to everything else in the process.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/thread_pool.hpp>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>
#include <unordered_map>

#include "util/blocking.hpp"

namespace tarnwick::util {

// Why a job was not run.
enum class Refusal {
    full,       // too many jobs were waiting already
    over_share, // its requester had as many jobs waiting as one may
    expired,    // it waited longer than the pool allows
    unwanted  // its requester no longer wanted it when a thread took it
};

class Refused : public std::runtime_error {
public:
    explicit Refused(Refusal reason)
        : std::runtime_error(reason == Refusal::full         ? "work queue full"
                             : reason == Refusal::over_share ? "requester's share of the work queue taken"
                             : reason == Refusal::expired    ? "job waited too long"
                                                             : "job no longer wanted"),
          reason_(reason) {}
    Refusal reason() const { return reason_; }

private:
    Refusal reason_;
};

// How the pool's threads are scheduled next to the rest of the process.
enum class ThreadPriority {
    normal,
    low,   // nice 19
    idle,  // SCHED_IDLE: runs only when no ordinary thread wants the core
};

struct WorkQueueOptions {
    std::size_t threads = 1;
    std::size_t max_waiting = 32;  // jobs queued but not yet started
    // Of those, how many one requester may hold (0: no share of its own),
    // so that one busy requester cannot fill the queue for everyone.
    std::size_t max_waiting_per_requester = 0;
    std::chrono::milliseconds max_wait{std::chrono::seconds(5)};
    ThreadPriority priority = ThreadPriority::idle;
    // Called (on a thread of its own) once no job has run or waited for
    // idle_after, after each spell of work; for giving back what the jobs
    // kept for their successors.
    std::function<void()> on_idle;
    std::chrono::milliseconds idle_after{std::chrono::seconds(1)};
};

// Applies `priority` to the calling thread (best effort: a refusal by the
// system leaves the thread as it was).
void set_thread_priority(ThreadPriority priority);

class WorkQueue {
public:
    explicit WorkQueue(WorkQueueOptions options);
    ~WorkQueue();
    WorkQueue(const WorkQueue&) = delete;
    WorkQueue& operator=(const WorkQueue&) = delete;

    // Runs work() on a pool thread and resumes the caller with its result.
    // Throws Refused at once when the queue is full or `requester` (a client
    // address, say; empty: nobody in particular) holds its share of it
    // already, and when the job waited longer than max_wait or `wanted()`
    // says false as a thread takes it (wanted() is called on that thread).
    // Like util::run_blocking, both callables must be named locals of the
    // caller; `requester` need only last until run() returns.
    template <class F, class W>
    auto run(F& work, W& wanted, std::string_view requester = {})
        -> boost::asio::awaitable<std::invoke_result_t<F&>> {
        WaitingSlot slot(*this, requester);
        auto queued_at = std::chrono::steady_clock::now();
        auto job = [this, &work, &wanted, &slot, queued_at] {
            slot.release();
            prepare_thread();
            const RunningJob running(*this);
            if (std::chrono::steady_clock::now() - queued_at > options_.max_wait) throw Refused(Refusal::expired);
            if (!wanted()) throw Refused(Refusal::unwanted);
            return work();
        };
        co_return co_await run_blocking(threads_.get_executor(), job);
    }
    template <class F, class W>
        requires(!std::is_lvalue_reference_v<F> || !std::is_lvalue_reference_v<W>)
    void run(F&&, W&&, std::string_view = {}) = delete;

    // Waits until the queued jobs have run (or been refused); nothing runs
    // afterwards.
    void finish() { threads_.join(); }

    const WorkQueueOptions& options() const { return options_; }
    std::size_t waiting() const { return waiting_.load(std::memory_order_relaxed); }

private:
    // A job's place among the waiting ones, in the whole queue and in its
    // requester's share; taken at once or refused (Refused: full or
    // over_share), given back when a thread takes the job.
    class WaitingSlot {
    public:
        WaitingSlot(WorkQueue& queue, std::string_view requester);
        ~WaitingSlot() { release(); }
        WaitingSlot(const WaitingSlot&) = delete;
        WaitingSlot& operator=(const WaitingSlot&) = delete;
        void release();

    private:
        WorkQueue& queue_;
        std::string requester_;  // empty: counted in no share
        bool held_ = true;
    };

    // Marks a job running on a pool thread, for the idle watcher.
    class RunningJob {
    public:
        explicit RunningJob(WorkQueue& queue) : queue_(queue) {
            queue_.running_.fetch_add(1, std::memory_order_relaxed);
        }
        ~RunningJob() { queue_.job_done(); }
        RunningJob(const RunningJob&) = delete;
        RunningJob& operator=(const RunningJob&) = delete;

    private:
        WorkQueue& queue_;
    };

    void job_done();
    void watch_idle(std::stop_token stop);

    // Lowers the priority of the current pool thread the first time it runs a job.
    void prepare_thread() const {
        thread_local bool prepared = false;
        if (prepared) return;
        set_thread_priority(options_.priority);
        prepared = true;
    }

    WorkQueueOptions options_;
    boost::asio::thread_pool threads_;
    std::atomic<std::size_t> waiting_{0};
    std::atomic<std::size_t> running_{0};
    std::mutex shares_mutex_;
    std::unordered_map<std::string, std::size_t> shares_;  // waiting jobs by requester; under shares_mutex_

    std::mutex idle_mutex_;
    std::condition_variable_any idle_cv_;
    std::uint64_t jobs_done_ = 0;      // under idle_mutex_
    std::uint64_t jobs_released_ = 0;  // jobs_done_ when on_idle last ran
    std::jthread idle_watcher_;        // last: stops before the rest goes
};

}  // namespace tarnwick::util
