#pragma once
// What a bridge under test publishes, kept in order (thread-safe: the
// bridge's worker publishes beside the test).
#include <string>
#include <vector>

#include "mqttbridge/Bridge.h"
#include "platform/Mutex.h"

struct Published {
    std::string topic;
    std::string payload;
    bool retain;
};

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
