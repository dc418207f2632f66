#pragma once
// A wake descriptor: an eventfd that one thread signals to end another
// thread's poll() at once (a send that expects an answer, a stop request).
// The waiting side puts Descriptor() into its poll set beside the descriptor
// it reads; a signal stays set until Clear() (or Consume) takes it.
//
// Signal and Clear may be called from any thread.
class WakeEvent {
public:
    WakeEvent();
    ~WakeEvent();
    WakeEvent(const WakeEvent&) = delete;
    WakeEvent& operator=(const WakeEvent&) = delete;

    // False when the system gave no descriptor (then waits cannot be woken).
    bool IsValid() const { return fd != -1; }
    int Descriptor() const { return fd; }
    void Signal();
    // Takes a pending signal; true when there was one.
    bool Clear();

private:
    int fd = -1;
};

// What a wait on one descriptor (and a wake event) ended with.
enum class WaitResult {
    ready,     // the descriptor is ready for what was asked
    woken,     // the wake event was signalled (and is left set)
    timedOut,  // the time ran out
    hangUp,    // the descriptor reports a hang-up, an error or that it is invalid
};

// The events of a wait, as poll() numbers them, for code outside the
// platform layer that does not include the system header.
constexpr short waitReadable = 0x001;  // POLLIN
constexpr short waitWritable = 0x004;  // POLLOUT

// Blocks in poll() until fd is ready for events (POLLIN, POLLOUT), the wake
// event (may be null) is signalled, or timeoutMs passes (negative: no limit).
// A signal interruption is retried with the remaining time. A descriptor of
// -1 waits on the wake event alone. Readiness wins over a hang-up when both
// are reported, so data that arrived before the hang-up is still read.
WaitResult WaitForDescriptor(int fd, short events, const WakeEvent* wake, int timeoutMs);
