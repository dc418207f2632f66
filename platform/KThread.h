#pragma once
// A worker thread with a cooperative stop. The system thread is created at
// construction but waits on a start gate until Start(); a thread that is never
// started is released by the destructor without running its body.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

class KThread {
public:
    KThread();
    virtual ~KThread();
    KThread(const KThread&) = delete;
    KThread& operator=(const KThread&) = delete;

    // Lets the thread run its body; does nothing once a stop was requested.
    void Start();
    // Sets the stop-request flag and returns at once; Run() is expected to poll it.
    void RequestStop();
    bool IsStopRequested() const;
    bool IsTerminated() const;
    // The same flags read through a pointer that may be null: a missing
    // thread counts as stopped and terminated (true).
    static bool IsStopRequested(const KThread* thread);
    static bool IsTerminated(const KThread* thread);
    // Waits without limit for the end of a started thread and returns its
    // exit code (0); 0 at once for a thread that was never started.
    int WaitFor();

protected:
    // The thread body; derived classes poll IsStopRequested() and return.
    // The most derived class ends a started thread in its own destructor
    // (RequestStop, then WaitFor): a base destructor changes the object's
    // type, which races with a thread that is just about to call Run.
    virtual void Run() = 0;

private:
    void ThreadProc();
    void OpenGate();
    void Join();

    std::atomic<bool> stopRequested{false};
    std::atomic<bool> started{false};
    std::atomic<bool> terminated{false};
    std::thread thread;
    uint32_t threadId = 0;  // 0 when creation failed

    // Start gate: the system thread waits here until Start or the destructor opens it.
    std::mutex gateMutex;
    std::condition_variable gateSignal;
    bool gateOpen = false;
    // Serialises the join of the system thread (WaitFor and the destructor).
    std::mutex joinMutex;
};
