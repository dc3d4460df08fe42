// Output thread, event and lock over the C++ standard library, with POSIX scheduling for
// the thread's priority.
#include "output/output_thread.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <new>
#include <thread>

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace OutputThread {

struct Thread {
    std::thread thread;
    std::mutex mutex;
    std::condition_variable endedSignal;
    bool ended = false;
    bool abandoned = false;   // the owner let go: the thread frees the record as it ends
    pid_t kernelId = 0;    // for the per-thread nice value
};

struct Event {
    std::mutex mutex;
    std::condition_variable signal;
    bool set = false;
};

struct Lock {
    std::recursive_mutex mutex;
};

namespace {

void runThread(Thread* thread, ThreadBody body, void* context) {
    {
        std::lock_guard<std::mutex> guard(thread->mutex);
        thread->kernelId = pid_t(syscall(SYS_gettid));
    }
    thread->endedSignal.notify_all();
    body(context);
    bool abandoned;
    {
        std::lock_guard<std::mutex> guard(thread->mutex);
        thread->ended = true;
        abandoned = thread->abandoned;
        if (!abandoned) thread->endedSignal.notify_all();
    }
    if (abandoned) delete thread;
}

} // namespace

Thread* startThread(ThreadBody body, void* context) {
    Thread* thread = new (std::nothrow) Thread;
    if (thread == nullptr) return nullptr;
    try {
        thread->thread = std::thread(runThread, thread, body, context);
    } catch (...) {
        delete thread;
        return nullptr;
    }
    return thread;
}

bool raisePriority(Thread* thread) {
    // Real-time round robin first, kept below the kernel's interrupt threads (priority 50);
    // unprivileged users may be allowed a lower real-time priority through RLIMIT_RTPRIO.
    pthread_t handle = thread->thread.native_handle();
    int highest = sched_get_priority_max(SCHED_RR);
    if (highest > 49) highest = 49;
    rlimit limit{};
    if (getrlimit(RLIMIT_RTPRIO, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY && geteuid() != 0 &&
        rlim_t(highest) > limit.rlim_cur)
        highest = int(limit.rlim_cur);
    if (highest >= sched_get_priority_min(SCHED_RR)) {
        sched_param param{};
        param.sched_priority = highest;
        if (pthread_setschedparam(handle, SCHED_RR, &param) == 0) return true;
    }
    // Otherwise the lowest nice value this thread may take.
    pid_t kernelId;
    {
        std::unique_lock<std::mutex> guard(thread->mutex);
        thread->endedSignal.wait(guard, [thread] { return thread->kernelId != 0; });
        kernelId = thread->kernelId;
    }
    for (int nice = -20; nice < 0; ++nice)
        if (setpriority(PRIO_PROCESS, id_t(kernelId), nice) == 0) return true;
    return false;
}

bool waitThread(Thread* thread, uint32_t milliseconds) {
    std::unique_lock<std::mutex> guard(thread->mutex);
    return thread->endedSignal.wait_for(guard, std::chrono::milliseconds(milliseconds),
                                        [thread] { return thread->ended; });
}

void closeThread(Thread* thread) {
    thread->thread.join();
    delete thread;
}

void abandonThread(Thread* thread) {
    // The record stays allocated while the thread runs, which reports its end through it, and
    // goes with the thread; a thread that ended in the meantime leaves it to be freed here.
    thread->thread.detach();
    bool ended;
    {
        std::lock_guard<std::mutex> guard(thread->mutex);
        ended = thread->ended;
        thread->abandoned = !ended;
    }
    if (ended) delete thread;
}

Event* createEvent() { return new (std::nothrow) Event; }

void setEvent(Event* event) {
    {
        std::lock_guard<std::mutex> guard(event->mutex);
        event->set = true;
    }
    event->signal.notify_one();
}

bool waitEvent(Event* event, uint32_t milliseconds) {
    std::unique_lock<std::mutex> guard(event->mutex);
    bool set = event->signal.wait_for(guard, std::chrono::milliseconds(milliseconds),
                                      [event] { return event->set; });
    event->set = false;
    return set;
}

void closeEvent(Event* event) { delete event; }

Lock* createLock() { return new (std::nothrow) Lock; }
void enter(Lock* lock) { lock->mutex.lock(); }
void leave(Lock* lock) { lock->mutex.unlock(); }
void deleteLock(Lock* lock) { delete lock; }

} // namespace OutputThread
