#include "mqttbridge/Discovery.h"
#include "mqttbridge/DiscoveryIds.h"

#include "mqttbridge/ControlState.h"
#include "mqttbridge/ControllerDevice.h"

#include <set>

namespace {

// "<level>/<level>/..." split at every '/', empty levels kept.
std::vector<std::string> Levels(const std::string& topic)
{
    std::vector<std::string> levels;
    size_t start = 0;
    for (;;) {
        const size_t slash = topic.find('/', start);
        levels.push_back(topic.substr(start, slash == std::string::npos ? std::string::npos : slash - start));
        if (slash == std::string::npos)
            return levels;
        start = slash + 1;
    }
}

// Whether topic is one the wildcard of this gateway's configs matches:
// the prefix, one level, "thermgate_<gateway>", one level, "config".
bool IsGatewayDiscoveryTopic(const BridgeConfig& config, const std::string& topic)
{
    const std::string prefix = config.discoveryPrefix + "/";
    if (topic.compare(0, prefix.size(), prefix) != 0)
        return false;
    const std::vector<std::string> levels = Levels(topic.substr(prefix.size()));
    return levels.size() == 4 && levels[1] == GatewayId(config.gateway) && levels[3] == "config";
}

// The retained topics a collected config names: its state topic (a
// climate's or water heater's is its mode's) and its attributes topic; none
// when it is no JSON object at all (whatever lies on the broker is taken as
// it comes).
std::vector<std::string> StateTopicsOf(const std::string& payload)
{
    std::vector<std::string> topics;
    const nlohmann::json object = nlohmann::json::parse(payload, nullptr, false);
    if (!object.is_object())
        return topics;
    for (const char* key : {"state_topic", "stat_t", "mode_state_topic", "json_attributes_topic"}) {
        const auto found = object.find(key);
        if (found != object.end() && found->is_string())
            topics.push_back(found->get<std::string>());
    }
    return topics;
}

}  // namespace

std::vector<std::string> CurrentDiscoveryTopics(const BridgeConfig& config)
{
    std::vector<std::string> topics;
    for (const ElementConfig& element : config.elements)
        topics.push_back(DiscoveryTopic(config, element));
    for (const ElementConfig& cop : config.cops)
        topics.push_back(DiscoveryTopic(config, cop));
    for (BridgeDiagnostic what : DiagnosticsOf(config))
        topics.push_back(DiagnosticDiscoveryTopic(config, what));
    for (const std::string& topic : ControllerEntityDiscoveryTopics(config))
        topics.push_back(topic);
    return topics;
}

std::vector<std::string> GhostTopics(const BridgeConfig& config,
                                     const std::vector<std::pair<std::string, std::string>>& collected)
{
    const std::vector<std::string> currentList = CurrentDiscoveryTopics(config);
    const std::set<std::string> current(currentList.begin(), currentList.end());
    // What the bridge publishes now stays, whatever an old config says.
    std::set<std::string> published = {BridgeStateTopic(config.gateway), StatusTopic(config.gateway)};
    for (const std::vector<ElementConfig>* list : {&config.elements, &config.cops}) {
        for (const ElementConfig& element : *list) {
            published.insert(ValueTopic(config.gateway, element));
            if (IsControl(element)) {
                published.insert(ControlStateTopic(ValueTopic(config.gateway, element)));
                published.insert(ControlAttributesTopic(ValueTopic(config.gateway, element)));
            }
            published.insert(ControllerStatusTopic(config.gateway, element.controller));
        }
    }
    for (BridgeDiagnostic what : DiagnosticsOf(config))
        published.insert(DiagnosticTopic(config.gateway, what));
    for (const std::string& topic : ControllerEntityStateTopics(config))
        published.insert(topic);

    const std::string base = TopicBase(config.gateway);
    std::vector<std::string> ghosts;
    std::set<std::string> taken;
    const auto take = [&](const std::string& topic) {
        if (taken.insert(topic).second)
            ghosts.push_back(topic);
    };
    for (const auto& message : collected) {
        const std::string& topic = message.first;
        const std::string& payload = message.second;
        // An empty payload is a config deleted already.
        if (payload.empty() || !IsGatewayDiscoveryTopic(config, topic) || current.count(topic) != 0)
            continue;
        take(topic);
        // Its value lay under this gateway's base or is left alone: a
        // payload is anybody's text, and must not steer deletions elsewhere.
        // Only a number's, select's or switch's state lies beside a value;
        // a climate's or water heater's topics are all named in its config.
        const std::string component = Levels(topic.substr(config.discoveryPrefix.size() + 1))[0];
        const bool control = component == "number" || component == "select" || component == "switch";
        for (const std::string& state : StateTopicsOf(payload)) {
            if (state.size() <= base.size() || state.compare(0, base.size(), base) != 0 ||
                state.find_first_of("+#") != std::string::npos)
                continue;
            // A control's state, "<controller>/<ELEMENT>/state", lies beside
            // its value and attributes, which go with it.
            std::vector<std::string> topics = {state};
            const std::vector<std::string> levels = Levels(state.substr(base.size()));
            if (control && levels.size() == 3 && levels[2] == "state") {
                const std::string value = base + levels[0] + "/" + levels[1];
                topics.push_back(value);
                topics.push_back(ControlAttributesTopic(value));
            }
            for (const std::string& beside : topics) {
                if (published.count(beside) == 0)
                    take(beside);
            }
        }
    }
    return ghosts;
}
