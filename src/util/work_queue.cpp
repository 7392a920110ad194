#include "util/work_queue.hpp"

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

namespace tarnwick::util {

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
