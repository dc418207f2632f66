#pragma once
// The bridge driven in-process, without a broker or a telegram server: a
// stand-in server that holds the values and notes every request, and a
// sink that keeps what the bridge publishes. Both are thread-safe, since
// the bridge's worker talks to them beside the test. Header only, and only
// for the programs that link the bridge (its tests and fuzz targets).
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "mqttbridge/Bridge.h"
#include "platform/Mutex.h"

struct Published {
    std::string topic;
    std::string payload;
    bool retain;
};

// What the bridge publishes, kept in order.
class KeepingSink : public MessageSink {
public:
    void Publish(const std::string& topic, const std::string& payload, bool retain) override
    {
        MutexLock guard(lock);
        messages.push_back({topic, payload, retain});
    }
    std::vector<Published> Messages() const
    {
        MutexLock guard(lock);
        return messages;
    }
    std::vector<std::string> On(const std::string& topic) const
    {
        std::vector<std::string> payloads;
        for (const Published& message : Messages()) {
            if (message.topic == topic)
                payloads.push_back(message.payload);
        }
        return payloads;
    }
    std::string Last(const std::string& topic) const
    {
        const std::vector<std::string> payloads = On(topic);
        return payloads.empty() ? std::string() : payloads.back();
    }
    size_t Count() const
    {
        MutexLock guard(lock);
        return messages.size();
    }

private:
    mutable Mutex lock;
    std::vector<Published> messages GUARDED_BY(lock);
};

// How the stand-in names the requests it notes: "read 180/000c" (hex) or
// "read 384/12" (decimal), a write with its value after ("write 180/0002 500").
enum class RequestNames { hex, decimal };

// A telegram server of values by controller and index, which answers every
// request at once: with the value held (missingValue for one never set), or
// with the failure it was told to give. Every request is noted in order.
class StandInServer : public ServerPort {
public:
    explicit StandInServer(RequestNames names = RequestNames::hex) : requestNames(names) {}

    bool Connect() override
    {
        MutexLock guard(lock);
        connects.push_back(std::chrono::steady_clock::now());
        if (!reachable)
            return false;
        if (refusedConnects > 0) {
            --refusedConnects;
            return false;
        }
        return true;
    }
    void Disconnect() override {}
    RequestResult Read(uint16_t controller, uint16_t index, uint16_t& value) override
    {
        MutexLock guard(lock);
        requests.push_back("read " + Name(controller, index));
        if (const std::optional<RequestResult> held = Hold(requests.back(), guard))
            return *held;
        const int reads = ++readsOf[controller];
        if (readsBeforeLoss >= 0 && reads > readsBeforeLoss)
            return RequestResult::unreachable;
        if (everyAnswer != RequestResult::answered)
            return everyAnswer;
        const auto failing = failures.find(controller);
        if (failing != failures.end()) {
            lastFailure = std::chrono::steady_clock::now();
            return failing->second;
        }
        if (onlyKnownControllers && !known.count(controller))
            return RequestResult::refused;
        std::deque<uint16_t>& next = script[Key(controller, index)];
        if (!next.empty()) {
            values[Key(controller, index)] = next.front();
            next.pop_front();
        }
        const auto found = values.find(Key(controller, index));
        value = found == values.end() ? missingValue : found->second;
        return RequestResult::answered;
    }
    RequestResult Write(uint16_t controller, uint16_t index, uint16_t value) override
    {
        MutexLock guard(lock);
        requests.push_back("write " + Name(controller, index) + " " + std::to_string(value));
        if (const std::optional<RequestResult> held = Hold(requests.back(), guard))
            return *held;
        if (everyAnswer != RequestResult::answered)
            return everyAnswer;
        values[Key(controller, index)] = keepsOther ? static_cast<uint16_t>(value ^ 1) : value;
        return RequestResult::answered;
    }
    RequestResult Identify(uint16_t& value) override
    {
        MutexLock guard(lock);
        if (noteIdentify) {
            requests.push_back("identify");
            if (const std::optional<RequestResult> held = Hold(requests.back(), guard))
                return *held;
        }
        if (!identification)
            return RequestResult::refused;
        value = *identification;
        return RequestResult::answered;
    }
    std::string LastError() const override
    {
        MutexLock guard(lock);
        return lastError;
    }

    // What the controller holds from now on.
    void Set(uint16_t controller, uint16_t index, uint16_t value)
    {
        MutexLock guard(lock);
        known.insert(controller);
        values[Key(controller, index)] = value;
    }
    // Answers to give first, one per read, before the value held.
    void Script(uint16_t controller, uint16_t index, std::deque<uint16_t> answers)
    {
        MutexLock guard(lock);
        script[Key(controller, index)] = std::move(answers);
    }
    // Every read of the controller gets result (answered: as normal).
    void Fail(uint16_t controller, RequestResult result)
    {
        MutexLock guard(lock);
        if (result == RequestResult::answered)
            failures.erase(controller);
        else
            failures[controller] = result;
    }
    void Silence(uint16_t controller, bool on)
    {
        Fail(controller, on ? RequestResult::refused : RequestResult::answered);
    }
    // Every read and write gets result (answered: as normal).
    void AnswerEvery(RequestResult result)
    {
        MutexLock guard(lock);
        everyAnswer = result;
    }
    // A controller none of whose values was set gets the negative reply.
    void AnswerOnlyKnownControllers()
    {
        MutexLock guard(lock);
        onlyKnownControllers = true;
    }
    // What a value never set reads as (0 unless told).
    void UnsetValue(uint16_t value)
    {
        MutexLock guard(lock);
        missingValue = value;
    }
    // Some controllers keep a value other than the one written.
    void KeepOtherThanWritten(bool on)
    {
        MutexLock guard(lock);
        keepsOther = on;
    }
    // After count reads of a controller, each later one finds the server gone.
    void LoseAfterReads(int count)
    {
        MutexLock guard(lock);
        readsBeforeLoss = count;
    }
    // Refuses every connect from now on (false), or takes them again.
    void Reachable(bool on)
    {
        MutexLock guard(lock);
        reachable = on;
    }
    // The next count connects are refused.
    void RefuseConnects(int count)
    {
        MutexLock guard(lock);
        refusedConnects = count;
    }
    // Answers the identification query with value (without, it is refused).
    void Identification(uint16_t value)
    {
        MutexLock guard(lock);
        identification = value;
    }
    // Notes the identification query too, as "identify".
    void NoteIdentify()
    {
        MutexLock guard(lock);
        noteIdentify = true;
    }
    void SetLastError(const std::string& text)
    {
        MutexLock guard(lock);
        lastError = text;
    }

    std::vector<std::string> Requests() const
    {
        MutexLock guard(lock);
        return requests;
    }
    int ReadsOf(uint16_t controller) const
    {
        MutexLock guard(lock);
        const auto found = readsOf.find(controller);
        return found == readsOf.end() ? 0 : found->second;
    }
    // Forgets the requests noted so far.
    void Forget()
    {
        MutexLock guard(lock);
        requests.clear();
    }
    std::vector<std::chrono::steady_clock::time_point> Connects() const
    {
        MutexLock guard(lock);
        return connects;
    }
    // When a read last got a controller's failure.
    std::chrono::steady_clock::time_point LastFailure() const
    {
        MutexLock guard(lock);
        return lastFailure;
    }

protected:
    // Called for every request once it is noted, with the lock held: a
    // result ends the request with it, none lets it go on as usual. A
    // stand-in that holds requests back waits here on guard.
    virtual std::optional<RequestResult> Hold(const std::string& request, MutexLock& guard) REQUIRES(lock)
    {
        (void)request;
        (void)guard;
        return std::nullopt;
    }

    mutable Mutex lock;

private:
    static uint32_t Key(uint16_t controller, uint16_t index) { return uint32_t(controller) << 16 | index; }
    std::string Name(uint16_t controller, uint16_t index) const
    {
        if (requestNames == RequestNames::decimal)
            return std::to_string(controller) + "/" + std::to_string(index);
        char text[16];
        std::snprintf(text, sizeof text, "%03x/%04x", controller, index);
        return text;
    }

    const RequestNames requestNames;
    std::map<uint32_t, uint16_t> values GUARDED_BY(lock);
    std::map<uint32_t, std::deque<uint16_t>> script GUARDED_BY(lock);
    std::map<uint16_t, RequestResult> failures GUARDED_BY(lock);
    std::set<uint16_t> known GUARDED_BY(lock);
    std::map<uint16_t, int> readsOf GUARDED_BY(lock);
    std::vector<std::string> requests GUARDED_BY(lock);
    std::vector<std::chrono::steady_clock::time_point> connects GUARDED_BY(lock);
    std::chrono::steady_clock::time_point lastFailure GUARDED_BY(lock) = {};
    RequestResult everyAnswer GUARDED_BY(lock) = RequestResult::answered;
    bool onlyKnownControllers GUARDED_BY(lock) = false;
    uint16_t missingValue GUARDED_BY(lock) = 0;
    bool keepsOther GUARDED_BY(lock) = false;
    int readsBeforeLoss GUARDED_BY(lock) = -1;
    bool reachable GUARDED_BY(lock) = true;
    int refusedConnects GUARDED_BY(lock) = 0;
    std::optional<uint16_t> identification GUARDED_BY(lock);
    bool noteIdentify GUARDED_BY(lock) = false;
    std::string lastError GUARDED_BY(lock);
};
