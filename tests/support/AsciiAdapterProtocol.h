#pragma once
// The adapter's side of the ASCII CAN line protocol, whatever carries the
// bytes: the base of the tests' virtual adapters (TCP, pseudo-terminal).
//
// It answers the set-up commands (CR for done, a version line for "V"),
// acknowledges every frame line with "z" (standard) or "Z" (extended) once
// its channel is open (BEL while closed), hands the frame to the virtual
// controllers and writes their answers back as frame lines, each after its
// delay. Everything received is recorded, so a test can check the set-up
// order. A test can turn the acknowledgement off, change the version reply
// and put noise ahead of every answer.
//
// The transport's own thread feeds the received bytes to Receive, sends the
// answers that are due with SendDue and waits at most WaitMs in between;
// the protocol writes through the transport's Write on that thread.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "VirtualControllers.h"
#include "platform/Mutex.h"

class AsciiAdapterProtocol {
public:
    explicit AsciiAdapterProtocol(VirtualControllers& controllers);
    virtual ~AsciiAdapterProtocol() = default;
    AsciiAdapterProtocol(const AsciiAdapterProtocol&) = delete;
    AsciiAdapterProtocol& operator=(const AsciiAdapterProtocol&) = delete;

    // All bytes received, and the received lines (split at CR, without it).
    std::string Wire() const;
    std::vector<std::string> Lines() const;
    // The frame lines received (t/T/r/R lines).
    std::vector<std::string> FrameLines() const;
    bool ChannelOpen() const { return channelOpen; }
    // The frame line the adapter writes for a frame, CR included.
    static std::string LineOf(const CanFrame& frame);

    // A frame line as the adapter saw it: when its last byte had been read,
    // and when the adapter began to write the first frame that answered it
    // (none when nothing did). The times bound the gateway's: it sent the
    // line before `received`, and had its answer only after `answered`.
    struct FrameEvent {
        std::string line;
        std::chrono::steady_clock::time_point received;
        std::optional<std::chrono::steady_clock::time_point> answered;
    };
    std::vector<FrameEvent> FrameEvents() const;

    // Bytes written ahead of every answer line (e.g. "xx\x7f").
    void SetNoise(const std::string& noise);
    // Off: frame lines get no "z"/"Z" (the adapter forwards them silently).
    void SetAcknowledge(bool on);
    void SetVersionReply(const std::string& line);

protected:
    // The transport's thread only.
    // Records the bytes and answers every line they complete.
    void Receive(const char* bytes, size_t count);
    // Milliseconds until the next answer is due, at most atMost.
    int WaitMs(int atMost) const;
    // Writes the answers whose time has come, earliest first.
    void SendDue();
    // Writes bytes once delayMs has passed, among the answers.
    void Schedule(std::string bytes, int delayMs);
    // A new connection starts afresh: channel closed, the partial line and
    // the answers not yet sent are dropped. The record is kept.
    void ForgetConnection();

    // Writes bytes to the gateway.
    virtual void Write(const std::string& bytes) = 0;

private:
    struct Pending {
        int64_t dueMs;
        std::string bytes;
        size_t frameEvent;  // the frame line it answers
    };

    void OnLine(const std::string& line);

    VirtualControllers& controllers;
    std::atomic<bool> channelOpen{false};

    // The transport's thread alone.
    std::string lineBuffer;
    std::vector<Pending> pending;

    mutable Mutex lock;
    std::string wire GUARDED_BY(lock);
    std::vector<FrameEvent> frameEvents GUARDED_BY(lock);
    std::string noise GUARDED_BY(lock);
    bool acknowledge GUARDED_BY(lock) = true;
    std::string versionReply GUARDED_BY(lock) = "V1013";
};
