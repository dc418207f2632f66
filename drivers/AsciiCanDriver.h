#pragma once
// The driver for CAN adapters that speak the ASCII CAN protocol, over a
// serial port or a TCP connection (the byte link it is given). Every command
// and every frame is one line of text ended by CR; the adapter answers
// commands with CR (done) or BEL (refused), forwards every bus frame as a
// t/T/r/R line and acknowledges every frame it transmitted with "z" or "Z",
// which comes back out of ReceiveFrame as a copy of the frame sent.
//
// Open opens the link and sends the adapter's set-up; the link sends it
// again after every reopen of a lost port or connection.
//
// ReceiveFrame runs on the receive thread while SendFrame runs on a sending
// thread; the line and the acknowledgement state are shared under lineLock,
// and a send holds it until its frame is the last frame sent, so an
// acknowledgement always yields the frame it belongs to. lineLock is taken
// before the link's own lock, never after it. ReceiveFrame blocks until a
// frame, the link's time limit or CancelReceive; a partial line waits at
// most 50 ms for its next byte.
#include <memory>
#include <string>

#include "drivers/AsciiCanLine.h"
#include "drivers/ByteLink.h"
#include "drivers/CanDriver.h"
#include "platform/Mutex.h"

class AsciiCanDriver final : public CanDriver, private LineHooks {
public:
    explicit AsciiCanDriver(std::unique_ptr<ByteLink> byteLink);
    ~AsciiCanDriver() override;

    // A failure is the link's.
    Status Open(const char* device) override;
    void Close() override;
    bool IsOpen() override;
    bool ReceiveFrame(CanFrame& frame) override;
    bool SendFrame(const CanFrame& frame) override;
    // The adapter takes frames only.
    bool SendTelegram(const ComfortTelegram& telegram) override;
    void CancelReceive() override;
    std::string SilenceAdvice() const override;
    // The adapter's acknowledgement of a frame comes back as the frame.
    bool EchoesSentFrames() const override { return true; }

    ByteLink& Link() { return *link; }
    // True from the loss of the link until it is restored.
    bool IsLinkLost() const { return link->IsLost(); }
    bool AwaitingAck();
    // Bytes of the partial line received so far.
    int LineLength();
    int32_t ByteTimeout();
    void SetByteTimeout(int32_t ms);

private:
    // The adapter's set-up commands with their pauses.
    bool SendSetup();

    bool TakeByte(int byte) override;
    int PartialWaitMs() override;
    void NoByte() override;
    void Broken() override;
    bool SetUp() override { return SendSetup(); }
    void Restart() override;

    const std::unique_ptr<ByteLink> link;
    Mutex lineLock;
    AsciiCanLine line GUARDED_BY(lineLock);
    // The frame the receive thread fills (receive thread only).
    CanFrame* receiving = nullptr;
};
