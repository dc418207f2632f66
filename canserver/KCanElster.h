#pragma once
// The Elster request engine: sends one request frame at a time under its own
// CAN id and watches the frames the receive thread stores until the answer
// arrives or the poll budget runs out; on top of that a value read, a write
// confirmed by read-back, and the identification probe.
//
// All operations run on one thread at a time (the one that owns the
// requests); requestFrame, answerFrame and ownCanId belong to it.
#include <cstdint>

#include "can/KCanFrame.h"
#include "canserver/KCanServer.h"

class KCanElster : public KCanServer {
public:
    KCanElster();
    ~KCanElster() override;

    // Switches the trace off, keeps the own id and opens the bus. A caller
    // that wants tracing calls SetTrace(true) afterwards.
    bool Open(const char* device, uint16_t canId);

    void TraceRequest() const;
    void TraceAnswer() const;
    // SendFrame of requestFrame, traced (sent or not) when tracing.
    bool SendRequest();
    // GetFrame into answerFrame, traced when a frame came and tracing is on.
    bool TakeAnswer();
    // Discards every frame waiting in the ring, untraced.
    void DrainAnswers();
    // Sends requestFrame up to tries times. With an answer expected it polls
    // the ring every millisecond: 400 polls per try when tries > 1, else
    // polls; a failed try leaves a pause of the unused 1000 ms budget before
    // the next. True with the answer in answerFrame.
    bool Request(unsigned tries, bool expectAnswer, int polls);
    // Fills requestFrame with a read of the element (extended form) from ownCanId.
    bool BuildReadRequest(uint16_t canId, uint16_t elementIndex);
    // 3 tries, 50 polls; only an extended-form answer (7 bytes) counts.
    bool ReadValue(uint16_t canId, uint16_t elementIndex, uint16_t& value);
    // Sends the write in requestFrame once, then reads the element back and
    // compares the value. requestFrame is left as it was.
    bool WriteAndVerify();
    // ReadValue that refuses 0 and 0x8000; for SOFTWARE_NUMMER it also reads
    // SOFTWARE_VERSION and hands back number and version (value = 0x8000).
    bool ReadElement(uint16_t canId, uint16_t elementIndex, uint16_t& value,
                     uint16_t& number, uint16_t& version);
    // Walks the identification probes; hands the first usable answer back in
    // identification. False (identification untouched) when no controller answers.
    bool Identify(uint16_t& identification);

    uint16_t OwnCanId() const { return ownCanId; }

    KCanFrame requestFrame;
    KCanFrame answerFrame;

    static constexpr int32_t tryBudgetMs = 1000;
    static constexpr int pollsPerTry = 400;

private:
    bool IsAnswer(const KCanFrame& frame) const;
    bool PollOnce();

    uint16_t ownCanId = pc_can_id;
};
