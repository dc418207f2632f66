#pragma once
// A plain mutual-exclusion lock. Enter/Leave keep the names the rest of the
// code knows; lock/unlock make it usable with std::lock_guard and
// std::unique_lock. The lock lives as long as the object: there is no way to
// destroy it while another thread might still be waiting on it.
#include <mutex>

class KCriticalSection {
public:
    KCriticalSection() = default;
    KCriticalSection(const KCriticalSection&) = delete;
    KCriticalSection& operator=(const KCriticalSection&) = delete;

    // Always true: the lock is taken.
    bool Enter()
    {
        section.lock();
        return true;
    }
    void Leave() { section.unlock(); }

    void lock() { section.lock(); }
    void unlock() { section.unlock(); }
    bool try_lock() { return section.try_lock(); }

private:
    std::mutex section;
};
