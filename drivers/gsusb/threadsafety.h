#pragma once

// Lock annotations for Clang's -Wthread-safety; other compilers see plain code. Every field
// shared between threads names the lock that guards it with GUARDED_BY.

#include <chrono>
#include <condition_variable>
#include <mutex>

#if defined(__clang__)
#define RARO_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define RARO_THREAD_ANNOTATION(x)
#endif

#define CAPABILITY(x) RARO_THREAD_ANNOTATION(capability(x))
#define SCOPED_CAPABILITY RARO_THREAD_ANNOTATION(scoped_lockable)
#define GUARDED_BY(x) RARO_THREAD_ANNOTATION(guarded_by(x))
#define PT_GUARDED_BY(x) RARO_THREAD_ANNOTATION(pt_guarded_by(x))
#define REQUIRES(...) RARO_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define ACQUIRE(...) RARO_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define RELEASE(...) RARO_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define EXCLUDES(...) RARO_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define NO_THREAD_SAFETY_ANALYSIS RARO_THREAD_ANNOTATION(no_thread_safety_analysis)

// std::mutex with the capability annotation.
class CAPABILITY("mutex") Mutex
{
public:
    void lock() ACQUIRE() { m.lock(); }
    void unlock() RELEASE() { m.unlock(); }
    std::mutex &native() { return m; }

private:
    std::mutex m;
};

// Holds a Mutex for its scope; waits on a condition variable without giving up the
// annotation (the mutex is held again when a wait returns).
class SCOPED_CAPABILITY MutexLocker
{
public:
    explicit MutexLocker(Mutex &mutex) ACQUIRE(mutex)
        : mutex(mutex)
    {
        mutex.lock();
    }
    ~MutexLocker() RELEASE() { mutex.unlock(); }
    MutexLocker(const MutexLocker &) = delete;
    MutexLocker &operator=(const MutexLocker &) = delete;

    // False when the deadline passed.
    bool waitUntil(
        std::condition_variable &condition, std::chrono::steady_clock::time_point deadline)
    {
        std::unique_lock<std::mutex> held(mutex.native(), std::adopt_lock);
        const bool woken = condition.wait_until(held, deadline) == std::cv_status::no_timeout;
        held.release();
        return woken;
    }

private:
    Mutex &mutex;
};
