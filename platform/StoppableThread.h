#pragma once
// A worker thread owned by the object whose work it does. The owner declares
// it as its last member, so that destruction stops and joins the thread
// before anything the body uses goes away; nothing derives from it.
//
// The system thread is created at construction but waits on a start gate
// until Start(); a thread that is never started is released by the
// destructor without running its body. RequestStop sets the stop flag and
// calls the owner's wake, which ends whatever the body blocks on (a wake
// descriptor, a condition), so a stop takes effect at once.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <thread>

#include "platform/Mutex.h"

class StoppableThread final {
public:
    using Body = std::function<void()>;
    using Wake = std::function<void()>;

    explicit StoppableThread(Body body, Wake wake = {});
    // Requests the stop, wakes the body and waits for its end.
    ~StoppableThread();
    StoppableThread(const StoppableThread&) = delete;
    StoppableThread& operator=(const StoppableThread&) = delete;

    // Lets the thread run its body; does nothing once a stop was requested.
    void Start();
    // Sets the stop-request flag, calls the wake and returns at once.
    void RequestStop();
    bool IsStopRequested() const;
    bool IsStarted() const { return started; }
    bool IsTerminated() const;
    // The same flags read through a pointer that may be null: a missing
    // thread counts as stopped and terminated (true).
    static bool IsStopRequested(const StoppableThread* thread);
    static bool IsTerminated(const StoppableThread* thread);
    // Waits without limit for the end of a started thread and returns its
    // exit code (0); 0 at once for a thread that was never started; -1 (and
    // "Thread error 35") when called from the thread's own body.
    int WaitFor();

private:
    void ThreadProc();
    void OpenGate();
    void Join();

    Body body;
    Wake wake;
    std::atomic<bool> stopRequested{false};
    std::atomic<bool> started{false};
    std::atomic<bool> terminated{false};
    uint32_t threadId = 0;  // 0 when creation failed

    // Start gate: the system thread waits here until Start or the destructor opens it.
    Mutex gateMutex;
    std::condition_variable gateSignal;
    bool gateOpen GUARDED_BY(gateMutex) = false;
    // Serialises the join of the system thread (WaitFor and the destructor).
    Mutex joinMutex;
    // Last: created once everything above exists.
    std::thread thread;
};
