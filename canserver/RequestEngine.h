#pragma once
// The Elster request engine as a service: a read of an element, a write
// confirmed by reading it back, the forward of a client's request frame, and
// the identification probe. Each call sends its request frames under the
// engine's own CAN id and waits for the answer among the frames the receive
// thread stores, within a time budget on the monotonic clock.
//
// Any thread may call. One request is on the bus at a time: callers take
// their turn in the order they arrive, and a turn begins no sooner than the
// bus gap after the end of the one before, whoever sent it, so the
// controllers get their rest however many clients there are. A stop
// of the receiver (BusReceiver::RequestStop) ends every wait at once and no
// further try is sent.
//
// The engine does not receive: it sends through the receiver's driver and
// claims from the receiver the frames that answer its request, which the
// receive thread hands straight to the waiting caller.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <optional>

#include "can/CanFrame.h"
#include "canserver/BusReceiver.h"
#include "canserver/BusStatistics.h"
#include "platform/Mutex.h"

struct RequestEngineOptions {
    uint16_t ownCanId = pc_can_id;
    // The optical service interface delivers nothing but the answers to the
    // engine's own requests, without their element bytes: any frame with
    // data that is not the echo answers.
    bool anyFrameAnswers = false;
    // The least time between the end of one request and the start of the
    // next.
    int busGapMs = 0;
    bool trace = false;
    // Counts every request that expects an answer, and its answer time or
    // that none came (may be null; outlives the engine).
    BusStatistics* statistics = nullptr;
};

class RequestEngine final {
public:
    enum class WriteOutcome {
        confirmed,    // sent, and the read-back shows the value
        unconfirmed,  // sent, but the read-back failed or showed another value
        notSent,      // the adapter did not take the write
        refused,      // the frame is no write request
    };

    // The receiver outlives the engine; the engine opens and starts nothing.
    RequestEngine(BusReceiver& receiver, RequestEngineOptions options);
    ~RequestEngine();
    RequestEngine(const RequestEngine&) = delete;
    RequestEngine& operator=(const RequestEngine&) = delete;

    // Sends the request once and waits up to answerMs for its answer (the
    // forward of a client's read).
    std::optional<CanFrame> Exchange(const CanFrame& request, int answerMs);
    // A read of the element (extended form): 3 tries of 400 ms each within
    // 1000 ms; only an extended-form answer (7 bytes) counts.
    std::optional<uint16_t> Read(uint16_t canId, uint16_t elementIndex);
    // Sends the write once, rests 50 ms, then reads the element back (3
    // tries) and compares the value. The write keeps its form (short or
    // extended); the read-back is the same frame as a read.
    WriteOutcome WriteVerified(const CanFrame& write);
    // The same for a write of value (extended form) from the own id.
    WriteOutcome WriteVerified(uint16_t canId, uint16_t elementIndex, uint16_t value);
    // Walks the identification probes (a device id or configuration word
    // counts); the first usable answer gives the identification value. False
    // (value untouched) when no controller answers.
    bool Identify(uint16_t& identification);

    uint16_t OwnCanId() const { return options.ownCanId; }
    int BusGap() const { return options.busGapMs; }
    bool IsStopRequested() const { return receiver.IsStopRequested(); }
    bool IsTracing() const { return trace; }
    void SetTrace(bool on) { trace = on; }
    BusReceiver& Receiver() { return receiver; }
    // A read of the element (extended form) from the own id.
    CanFrame ReadRequest(uint16_t canId, uint16_t elementIndex) const;

    // Every try of a request lasts this long: the wait for the answer, then
    // (when another try follows) a rest for what is left.
    static constexpr int tryBudgetMs = 1000;
    // The wait for the answer of each try when a request has several.
    static constexpr int answerMsPerTry = 400;
    // One read: tries, and the wait for the answer of a single try.
    static constexpr unsigned readTries = 3;
    static constexpr int readAnswerMs = 50;
    // Rest between a write and its read-back.
    static constexpr int readBackDelayMs = 50;

private:
    // The bus, taken in turn: first come, first served.
    class Turn {
    public:
        explicit Turn(RequestEngine& engine);
        ~Turn();
        Turn(const Turn&) = delete;
        Turn& operator=(const Turn&) = delete;

    private:
        RequestEngine& owner;
    };

    // Sends request up to tries times. With an answer expected it waits for
    // it: answerMsPerTry per try when tries > 1, else answerMs; a failed try
    // rests for the rest of its tryBudgetMs before the next. True with the
    // answer. The caller has the bus's turn.
    bool Request(const CanFrame& request, unsigned tries, bool expectAnswer, int answerMs, CanFrame& answer);
    // Request without the counting.
    bool RequestOnBus(const CanFrame& request, unsigned tries, bool expectAnswer, int answerMs, CanFrame& answer);
    // The frame answers the request: about its element, with the whole value.
    bool IsAnswer(const CanFrame& frame, const CanFrame& request) const;
    // The frame would answer the request but ends before its value (the
    // trace says so).
    bool IsCutAnswer(const CanFrame& frame, const CanFrame& request) const;
    bool SendRequest(const CanFrame& request);
    std::optional<uint16_t> ReadInTurn(uint16_t canId, uint16_t elementIndex);

    BusReceiver& receiver;
    const RequestEngineOptions options;
    std::atomic<bool> trace;
    // The turns: tickets handed out in arrival order, the one being served,
    // and when the last turn ended (for the gap).
    Mutex turnLock;
    std::condition_variable turnChanged;
    uint64_t nextTicket GUARDED_BY(turnLock) = 0;
    uint64_t servingTicket GUARDED_BY(turnLock) = 0;
    Deadline::Clock::time_point lastTurnEnd GUARDED_BY(turnLock){};
};
