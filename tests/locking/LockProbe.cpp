// The compiler's lock checks at work (see CMakeLists.txt beside it): a count
// guarded by a mutex, changed with the lock held, and, in the probes that
// must not build, changed without it. clang with -Wthread-safety refuses
// those and accepts the first.
#include "platform/Mutex.h"

namespace {

class Counter {
public:
    void Add()
    {
        MutexLock guard(lock);
        AddHeld();
    }
#if defined(LOCK_PROBE_UNLOCKED_WRITE)
    // Writes the guarded count without the lock.
    void AddUnlocked()
    {
        ++count;
    }
#elif defined(LOCK_PROBE_UNLOCKED_CALL)
    // Calls what needs the lock without it.
    void AddUnlocked()
    {
        AddHeld();
    }
#endif

private:
    void AddHeld() REQUIRES(lock)
    {
        ++count;
    }

    Mutex lock;
    int count GUARDED_BY(lock) = 0;
};

}  // namespace

void LockProbe()
{
    Counter counter;
    counter.Add();
#if defined(LOCK_PROBE_UNLOCKED_WRITE) || defined(LOCK_PROBE_UNLOCKED_CALL)
    counter.AddUnlocked();
#endif
}
