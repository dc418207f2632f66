// What anyone who can publish to the broker sends the bridge: messages on
// its set and get topics (and Home Assistant's status), handled by a real
// Bridge in-process, without a broker or a telegram server: a stand-in
// server holds the values, a sink keeps what is published, the log lines
// are kept too.
//
// Input: a sequence of steps, each one selector byte and what it needs:
//   selector % (2 * elements + 4):
//     2e, 2e+1   a message on element e's set or get topic: a length byte n
//                and n payload bytes; n == 255 stands for a payload of
//                maxPayloadBytes + 1 + (next byte) copies of the byte after
//     2E         Home Assistant's status: length byte and payload, as above
//                (only the first three of an input are delivered)
//     2E+1       the bridge handles every queued command
//     2E+2       the stand-in server's next answers: a byte for how it
//                answers, a length byte and the text of its failure
//     2E+3       a message on a topic the bridge does not know: two
//                length bytes, each followed by its text (topic, payload)
//     2E+4       the broker connection was made: a collection of retained
//                discovery configs begins (only the first three of an
//                input are delivered)
//     2E+5       a retained discovery config: a byte choosing this
//                gateway's or another's, then three texts as above (the
//                component level, the id level, the payload)
//     2E+6       the collection ends: ghosts deleted, configs published
// At the end every queued command is handled.
//
// Properties:
// - no exception leaves the bridge, and none is caught inside it (the
//   worker recovers from no failure);
// - the queue never holds more than one set and one get per element;
// - every result is valid UTF-8 JSON that parses back to {"ok": bool,
//   "value" or "error": printable text}; every discovery config parses;
//   every value text and every log line is printable UTF-8;
// - a deletion (an empty retained message) only ever hits a topic of this
//   gateway that the configuration does not publish and that came as a
//   retained config or as the state topic such a config named;
// - results come one per queued set of an element (the last one wins) and
//   one per payload beyond the limit, at once.
#include "FuzzSupport.h"
#include "dictionary/ElsterTable.h"
#include "mqttbridge/Bridge.h"
#include "mqttbridge/Discovery.h"
#include "mqttbridge/Payloads.h"
#include "can/SafeText.h"
#include "support/BridgeElements.h"
#include "support/BridgeStandIns.h"

#include <nlohmann/json.hpp>

#include <map>
#include <set>
#include <string>
#include <unordered_set>
#include <vector>

namespace {

const std::string configText = "gateway = \"f\"\nwrite_interval = 0\n\n" + BoilerSetTemperatureElement(60) + "\n" +
                               ProgramSwitchElement(60) + "\n" + R"([[element]]
controller = 0x180
element = "WW_ECO"
interval = 60
writable = true

[[element]]
controller = 0x180
element = "VERDAMPFERTEMP"
interval = 60
writable = true
min = -20
max = 100
step = 1

[[element]]
controller = 0x180
element = "HEIZKURVE"
interval = 60
writable = true
min = 0.2
max = 3.5
step = 0.01

[[element]]
controller = 0x180
element = "LZ_VERD_1_HEIZBETRIEB"
interval = 60
writable = true
min = -1
max = 1
step = 0.001

[[element]]
controller = 0x180
element = "MAX_HYSTERESE"
interval = 60
writable = true
min = 0
max = 65535
step = 1

[[element]]
controller = 0x180
element = "FEHLERFELD_5"
interval = 60
writable = true
min = 1
max = 128
step = 1

[[element]]
controller = 0x180
element = "WASSERDRUCK"
interval = 60
writable = true
min = -100
max = 100
step = 1

[[element]]
controller = 0x180
element = "AUSSENTEMP"
interval = 60

[[element]]
controller = 0x180
element = "UHRZEIT"
interval = 60
)";

BridgeConfig config;
size_t elements = 0;
std::vector<std::string> setTopics, getTopics;
std::map<std::string, size_t> elementOfResult;
std::set<std::string> checkedDiscovery;
std::unordered_set<std::string> checkedResults;

void CheckResult(const std::string& payload)
{
    FUZZ_CHECK(IsValidUtf8(payload));
    const nlohmann::json result = nlohmann::json::parse(payload, nullptr, false);
    FUZZ_CHECK(result.is_object());
    FUZZ_CHECK(result.contains("ok") && result["ok"].is_boolean());
    const bool ok = result["ok"].get<bool>();
    const char* const text = ok ? "value" : "error";
    FUZZ_CHECK(result.contains(text) && result[text].is_string());
    FUZZ_CHECK(IsSafeText(result[text].get<std::string>()));
    // Beside them only what a set that went through may carry: the note of
    // a value rounded to the steps, and a held set's wait.
    size_t keys = 2;
    if (result.contains("note")) {
        FUZZ_CHECK(ok && result["note"].is_string());
        const std::string note = result["note"].get<std::string>();
        FUZZ_CHECK(note.compare(0, 11, "rounded to ") == 0 && IsSafeText(note));
        ++keys;
    }
    if (result.contains("queued")) {
        FUZZ_CHECK(ok && result["queued"] == true && result.contains("in") && result["in"].is_number_integer());
        keys += 2;
    }
    FUZZ_CHECK(result.size() == keys);
}

class Payload {
public:
    explicit Payload(InputBytes& input) : bytes(input) {}
    std::string Next()
    {
        const uint8_t length = bytes.Byte();
        if (length == 255) {
            const size_t size = maxPayloadBytes + 1 + bytes.Byte();
            return std::string(size, static_cast<char>(bytes.Byte()));
        }
        std::string text;
        for (uint8_t i = 0; i < length && bytes.RestSize() > 0; ++i)
            text += static_cast<char>(bytes.Byte());
        return text;
    }

private:
    InputBytes& bytes;
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    std::vector<ConfigError> errors;
    if (!ParseBridgeConfig(configText, "fuzz", config, errors))
        std::abort();
    elements = config.elements.size();
    for (size_t e = 0; e < elements; ++e) {
        const std::string topic = ValueTopic(config.gateway, config.elements[e]);
        setTopics.push_back(topic + "/set");
        getTopics.push_back(topic + "/get");
        elementOfResult[topic + "/result"] = e;
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    StandInServer server;
    KeepingSink sink;
    std::vector<std::string> log;
    Bridge bridge(config, sink, &server, [&](Priority, const std::string& line) { log.push_back(line); });

    // The results each element should have got: one per payload beyond the
    // limit, one per queued set once it is handled.
    std::vector<size_t> expected(elements, 0);
    std::vector<bool> setQueued(elements, false);
    const auto handleAll = [&] {
        while (bridge.HandleNextCommand()) {
        }
        for (size_t e = 0; e < elements; ++e) {
            if (setQueued[e])
                ++expected[e];
            setQueued[e] = false;
        }
    };

    InputBytes input(data, size);
    Payload payloads(input);
    const size_t choices = 2 * elements + 7;
    int statusMessages = 0;
    int connects = 0;
    std::set<std::string> deliveredConfigs;
    while (input.RestSize() > 0) {
        const size_t choice = input.Byte() % choices;
        if (choice < 2 * elements) {
            const size_t element = choice / 2;
            const bool set = choice % 2 == 0;
            const std::string payload = payloads.Next();
            bridge.MessageArrived(set ? setTopics[element] : getTopics[element], payload);
            if (payload.size() > maxPayloadBytes)
                ++expected[element];
            else if (set)
                setQueued[element] = true;
        } else if (choice == 2 * elements) {
            // Each "online" publishes every discovery config again; a few
            // per input cover that, more would only slow the fuzzing down.
            const std::string payload = payloads.Next();
            if (++statusMessages <= 3)
                bridge.MessageArrived(config.discoveryPrefix + "/status", payload);
        } else if (choice == 2 * elements + 1) {
            handleAll();
        } else if (choice == 2 * elements + 2) {
            const uint8_t how = input.Byte();
            const RequestResult answers[] = {RequestResult::answered,   RequestResult::refused,
                                             RequestResult::unexpected, RequestResult::timedOut,
                                             RequestResult::broken,     RequestResult::unreachable};
            server.AnswerEvery(answers[how % 6]);
            server.KeepOtherThanWritten(how & 0x80);
            server.SetLastError(payloads.Next());
        } else if (choice == 2 * elements + 3) {
            // "x" is no controller: the topic is none of the bridge's.
            const std::string topic = TopicBase(config.gateway) + "x/" + payloads.Next();
            bridge.MessageArrived(topic, payloads.Next());
        } else if (choice == 2 * elements + 4) {
            if (++connects <= 3)
                bridge.BrokerConnected();
        } else if (choice == 2 * elements + 5) {
            const bool own = input.Byte() % 4 != 0;
            const std::string component = payloads.Next();
            const std::string id = payloads.Next();
            const std::string topic = config.discoveryPrefix + "/" + component + "/thermgate_" +
                                      (own ? config.gateway : std::string("other")) + "/" + id + "/config";
            deliveredConfigs.insert(topic);
            bridge.MessageArrived(topic, payloads.Next(), true);
        } else {
            bridge.FinishCollecting();
        }
        FUZZ_CHECK(bridge.PendingCommands() <= 2 * elements);
    }
    handleAll();
    FUZZ_CHECK(bridge.PendingCommands() == 0);

    const std::vector<std::string> current = CurrentDiscoveryTopics(config);
    const std::set<std::string> currentTopics(current.begin(), current.end());
    std::set<std::string> ownTopics{StatusTopic(config.gateway)};
    for (size_t e = 0; e < elements; ++e)
        ownTopics.insert(ValueTopic(config.gateway, config.elements[e]));
    std::vector<size_t> results(elements, 0);
    for (const Published& message : sink.Messages()) {
        if (message.payload.empty() && elementOfResult.count(message.topic) == 0) {
            // A deletion: a ghost config that came in, or a state topic
            // under this gateway's base that is none of its own.
            FUZZ_CHECK(currentTopics.count(message.topic) == 0);
            FUZZ_CHECK(ownTopics.count(message.topic) == 0);
            const bool ghostConfig = deliveredConfigs.count(message.topic) > 0 &&
                                     message.topic.find("/thermgate_" + config.gateway + "/") != std::string::npos;
            const bool underBase =
                message.topic.compare(0, TopicBase(config.gateway).size(), TopicBase(config.gateway)) == 0 &&
                message.topic.find_first_of("+#") == std::string::npos;
            FUZZ_CHECK(ghostConfig || underBase);
            continue;
        }
        const auto result = elementOfResult.find(message.topic);
        if (result != elementOfResult.end()) {
            // Most results come again and again: each is parsed once.
            if (checkedResults.size() > 100000)
                checkedResults.clear();
            if (checkedResults.insert(message.payload).second)
                CheckResult(message.payload);
            ++results[result->second];
        } else if (message.topic.compare(0, config.discoveryPrefix.size(), config.discoveryPrefix) == 0) {
            // The same few configs again and again: each is parsed once.
            if (checkedDiscovery.insert(message.payload).second) {
                FUZZ_CHECK(IsValidUtf8(message.payload));
                FUZZ_CHECK(nlohmann::json::parse(message.payload, nullptr, false).is_object());
            }
        } else {
            FUZZ_CHECK(IsSafeText(message.payload));
        }
    }
    for (size_t e = 0; e < elements; ++e)
        FUZZ_CHECK(results[e] == expected[e]);
    for (const std::string& line : log)
        FUZZ_CHECK(IsSafeText(line));
    FUZZ_CHECK(bridge.RecoveredFailures() == 0);
    return 0;
}
