#pragma once
// A mutex the thread-safety analysis knows (the standard library's carries
// no annotations), a scoped lock for it, and waits on a condition variable
// under that lock. Waits take a deadline or a predicate, never a bare sleep.
#include <chrono>
#include <condition_variable>
#include <mutex>
#include "platform/ThreadAnnotations.h"

class CAPABILITY("mutex") Mutex {
public:
    Mutex() = default;
    Mutex(const Mutex&) = delete;
    Mutex& operator=(const Mutex&) = delete;

    void Lock() ACQUIRE() { mutex.lock(); }
    void Unlock() RELEASE() { mutex.unlock(); }
    bool TryLock() TRY_ACQUIRE(true) { return mutex.try_lock(); }
    // Tells the analysis that the caller holds the lock where it cannot see
    // it (a callback run under the lock).
    void AssertHeld() ASSERT_CAPABILITY(this) {}

private:
    friend class MutexLock;
    std::mutex mutex;
};

// Holds the mutex for its scope; Unlock and Lock in between for a stretch
// that must run without it.
class SCOPED_CAPABILITY MutexLock {
public:
    explicit MutexLock(Mutex& m) ACQUIRE(m) : lock(m.mutex) {}
    ~MutexLock() RELEASE() {}
    MutexLock(const MutexLock&) = delete;
    MutexLock& operator=(const MutexLock&) = delete;

    void Unlock() RELEASE() { lock.unlock(); }
    void Lock() ACQUIRE() { lock.lock(); }

    // Waits until notified (or spuriously woken); the caller loops.
    void Wait(std::condition_variable& cv) { cv.wait(lock); }
    template <typename Predicate>
    void Wait(std::condition_variable& cv, Predicate done)
    {
        cv.wait(lock, done);
    }
    // False when the time ran out first.
    template <typename Clock, typename Duration>
    bool WaitUntil(std::condition_variable& cv, const std::chrono::time_point<Clock, Duration>& until)
    {
        return cv.wait_until(lock, until) == std::cv_status::no_timeout;
    }
    // The predicate's last value: false when the time ran out first.
    template <typename Clock, typename Duration, typename Predicate>
    bool WaitUntil(std::condition_variable& cv, const std::chrono::time_point<Clock, Duration>& until, Predicate done)
    {
        return cv.wait_until(lock, until, done);
    }
    template <typename Rep, typename Period, typename Predicate>
    bool WaitFor(std::condition_variable& cv, const std::chrono::duration<Rep, Period>& span, Predicate done)
    {
        return cv.wait_for(lock, span, done);
    }

private:
    std::unique_lock<std::mutex> lock;
};
