#pragma once
// A plain mutual-exclusion lock. Enter() answers false (without locking) when
// the object holds no lock; callers then skip the guarded work.
#include <memory>
#include <mutex>

class KCriticalSection {
public:
    KCriticalSection();
    ~KCriticalSection();
    KCriticalSection(const KCriticalSection&) = delete;
    KCriticalSection& operator=(const KCriticalSection&) = delete;

    bool Enter();
    void Leave();
    // Releases the lock object early; later Enter() calls answer false.
    void Release();

private:
    std::unique_ptr<std::mutex> section;
};
