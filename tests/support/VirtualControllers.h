#pragma once
// Elster controllers on a virtual bus, independent of any transport: a test
// peer (TCP adapter, serial adapter on a pseudo-terminal, fake USB library)
// hands each frame the gateway sent to Handle and delivers the frames that
// come back, each after its delay.
//
// A controller answers a read (type 1) of one of its elements with an answer
// (type 2) in the extended form: sender its own id, receiver the requester,
// 0xFA, index, value; unknown elements answer 0x8000. A write (type 0)
// stores the value and is not answered. Per controller a test can make it
// stay silent, answer late, answer a fixed different value, answer in the
// short form, cut its answers short, or send extra frames ahead of every
// answer.
//
// Thread-safe: the peer's thread calls Handle while the test configures.
#include <cstdint>
#include <map>
#include <optional>
#include <vector>

#include "can/CanFrame.h"
#include "platform/Mutex.h"

class VirtualControllers {
public:
    struct Output {
        CanFrame frame;
        int delayMs;  // after the request was handled
    };

    // Adds (or replaces) a controller with its element table.
    void Add(uint16_t canId, const std::map<uint16_t, uint16_t>& elements = {});
    void Remove(uint16_t canId);
    void SetElement(uint16_t canId, uint16_t index, uint16_t value);
    // The stored value; none for an unknown controller or element.
    std::optional<uint16_t> Element(uint16_t canId, uint16_t index) const;

    void SetSilent(uint16_t canId, bool silent);
    void SetAnswerDelay(uint16_t canId, int delayMs);
    // Every read is answered with this value instead of the stored one.
    void SetAnswerValue(uint16_t canId, std::optional<uint16_t> value);
    // Answers in the short form (5 bytes; index in byte 2) where it fits.
    void SetShortForm(uint16_t canId, bool shortForm);
    // Every answer is cut to this many bytes (its form kept, the bytes
    // beyond cleared), as an adapter that loses a frame's end delivers it;
    // none: whole.
    void SetAnswerLength(uint16_t canId, std::optional<int> length);
    // Frames sent (at once) ahead of every answer of this controller.
    void SetExtraFrames(uint16_t canId, const std::vector<CanFrame>& frames);

    // The answers to one frame sent by the gateway; empty when none.
    std::vector<Output> Handle(const CanFrame& request);

    // Requests seen so far (all frames handed to Handle) and counters.
    std::vector<CanFrame> Requests() const;
    int ReadCount(uint16_t canId, uint16_t index) const;
    int WriteCount(uint16_t canId, uint16_t index) const;

    // Builders for tests, byte by byte.
    static CanFrame MakeRead(uint16_t sender, uint16_t receiver, uint16_t index);
    static CanFrame MakeWrite(uint16_t sender, uint16_t receiver, uint16_t index, uint16_t value);
    static CanFrame MakeAnswer(uint16_t sender, uint16_t receiver, uint16_t index, uint16_t value);
    static CanFrame MakeFrame(uint32_t canId, std::vector<uint8_t> data);

private:
    struct Controller {
        std::map<uint16_t, uint16_t> elements;
        bool silent = false;
        int delayMs = 0;
        std::optional<uint16_t> answerValue;
        bool shortForm = false;
        std::optional<int> answerLength;
        std::vector<CanFrame> extraFrames;
        std::map<uint16_t, int> reads;
        std::map<uint16_t, int> writes;
    };

    // How often the controller was asked to write (or read) the element.
    int Count(uint16_t canId, uint16_t index, bool writes) const;

    mutable Mutex lock;
    std::map<uint16_t, Controller> controllers GUARDED_BY(lock);
    std::vector<CanFrame> requests GUARDED_BY(lock);
};
