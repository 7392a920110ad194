#include "util/work_queue.hpp"

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <utility>

namespace tarnwick::util {

WorkQueue::WorkQueue(WorkQueueOptions options) : options_(std::move(options)), threads_(options_.threads) {
    if (options_.on_idle) {
        idle_watcher_ = std::jthread([this](std::stop_token stop) { watch_idle(stop); });
    }
}

WorkQueue::~WorkQueue() {
    threads_.join();
    if (idle_watcher_.joinable()) {
        idle_watcher_.request_stop();
        idle_watcher_.join();
        options_.on_idle();  // what the last spell kept
    }
}

WorkQueue::WaitingSlot::WaitingSlot(WorkQueue& queue, std::string_view requester) : queue_(queue) {
    if (queue_.waiting_.fetch_add(1, std::memory_order_relaxed) >= queue_.options_.max_waiting) {
        queue_.waiting_.fetch_sub(1, std::memory_order_relaxed);
        throw Refused(Refusal::full);
    }
    const std::size_t share = queue_.options_.max_waiting_per_requester;
    if (share == 0 || requester.empty()) return;
    const std::lock_guard lock(queue_.shares_mutex_);
    auto held = queue_.shares_.try_emplace(std::string(requester), 0).first;
    if (held->second >= share) {
        queue_.waiting_.fetch_sub(1, std::memory_order_relaxed);
        throw Refused(Refusal::over_share);
    }
    ++held->second;
    requester_ = held->first;
}

void WorkQueue::WaitingSlot::release() {
    if (!held_) return;
    held_ = false;
    queue_.waiting_.fetch_sub(1, std::memory_order_relaxed);
    if (requester_.empty()) return;
    // Only requesters with jobs waiting have an entry: the map stays as
    // small as the queue.
    const std::lock_guard lock(queue_.shares_mutex_);
    auto held = queue_.shares_.find(requester_);
    if (held != queue_.shares_.end() && --held->second == 0) queue_.shares_.erase(held);
}

void WorkQueue::job_done() {
    running_.fetch_sub(1, std::memory_order_relaxed);
    if (!options_.on_idle) return;
    {
        const std::lock_guard lock(idle_mutex_);
        ++jobs_done_;
    }
    idle_cv_.notify_one();
}

// Sleeps until a job has finished since the last release, then until
// idle_after passes with no job finishing, running or waiting, then calls
// on_idle.
void WorkQueue::watch_idle(std::stop_token stop) {
    std::unique_lock lock(idle_mutex_);
    while (!stop.stop_requested()) {
        if (!idle_cv_.wait(lock, stop, [&] { return jobs_done_ != jobs_released_; })) return;
        const auto seen = jobs_done_;
        if (idle_cv_.wait_for(lock, stop, options_.idle_after, [&] { return jobs_done_ != seen; })) continue;
        if (stop.stop_requested()) return;
        if (running_.load(std::memory_order_relaxed) != 0 || waiting_.load(std::memory_order_relaxed) != 0) {
            continue;  // a job still runs: its end wakes us again
        }
        jobs_released_ = seen;
        lock.unlock();
        options_.on_idle();
        lock.lock();
    }
}

void set_thread_priority(ThreadPriority priority) {
    switch (priority) {
        case ThreadPriority::normal: break;
        case ThreadPriority::low:
            // On Linux a nice value belongs to the thread named by its id.
            ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), 19);
            break;
        case ThreadPriority::idle: {
            sched_param param{};
            param.sched_priority = 0;
            if (::pthread_setschedparam(::pthread_self(), SCHED_IDLE, &param) != 0) {
                ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), 19);
            }
            break;
        }
    }
}

}  // namespace tarnwick::util
