// The bridge's configuration file, through the checks of --check-config
// (ParseBridgeConfig on the text in memory, as LoadBridgeConfig hands it
// over), the TOML library among them.
//
// Input: the file's text.
//
// Properties:
// - no exception leaves the checks, and the TOML library does not fault;
// - the text is accepted exactly when no error is reported; errors come in
//   line order, each on a line of the text (or 0), as printable UTF-8;
// - an accepted file configures elements whose limits fit the type: min and
//   max within its range and, like step, on its decimal grid; step at least
//   its resolution; max reached from min in whole steps;
// - the limits of a writable number are values a set accepts, as Home
//   Assistant sends them;
// - every discovery config is valid UTF-8 JSON that parses back to itself,
//   and every text from the file in it is printable.
#include "FuzzSupport.h"
#include "dictionary/ElsterTable.h"
#include "mqttbridge/BridgeConfig.h"
#include "mqttbridge/Discovery.h"
#include "mqttbridge/Payloads.h"
#include "can/SafeText.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

// The decimals of a resolution: 0.1 has 1.
int Decimals(double resolution)
{
    int decimals = 0;
    for (double r = resolution; r < 0.999 && decimals < 6; r *= 10)
        ++decimals;
    return decimals;
}

// The value as its decimal text of that many decimals.
std::string Fixed(double value, int decimals)
{
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

// On the decimal grid: the value reads back from its text of that many
// decimals as the very same number.
bool OnDecimalGrid(double value, int decimals)
{
    return std::isfinite(value) && std::fabs(value) < 1e9 &&
           std::strtod(Fixed(value, decimals).c_str(), nullptr) == value;
}

long long Units(double value, int decimals)
{
    return std::llround(value * std::pow(10.0, decimals));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    BridgeConfig config;
    std::vector<ConfigError> errors;
    const bool ok = ParseBridgeConfig(text, "fuzz-host", config, errors);

    FUZZ_CHECK(ok == errors.empty());
    const int lines = 1 + static_cast<int>(std::count(text.begin(), text.end(), '\n'));
    for (size_t i = 0; i < errors.size(); ++i) {
        FUZZ_CHECK(errors[i].line >= 0 && errors[i].line <= lines);
        FUZZ_CHECK(i == 0 || errors[i - 1].line <= errors[i].line);
        FUZZ_CHECK(IsSafeText(errors[i].message));
    }
    if (!ok)
        return 0;

    FUZZ_CHECK(!config.elements.empty());
    for (const ElementConfig& element : config.elements) {
        FUZZ_CHECK(element.row >= 0 && element.row < ElsterTableSize);
        const uint8_t type = ElsterTable[element.row].type;
        double lowest = 0, highest = 0, resolution = 0;
        const bool numeric = NumericRange(type, lowest, highest, resolution);
        if (element.hasLimits) {
            FUZZ_CHECK(numeric);
            const int decimals = Decimals(resolution);
            FUZZ_CHECK(element.min >= lowest && element.max <= highest && element.min < element.max);
            FUZZ_CHECK(OnDecimalGrid(element.min, decimals));
            FUZZ_CHECK(OnDecimalGrid(element.max, decimals));
            FUZZ_CHECK(OnDecimalGrid(element.step, decimals));
            const long long step = Units(element.step, decimals);
            FUZZ_CHECK(step >= 1);
            FUZZ_CHECK((Units(element.max, decimals) - Units(element.min, decimals)) % step == 0);
            if (element.writable) {
                // Home Assistant sends whole numbers with ".0".
                for (double limit : {element.min, element.max}) {
                    const std::string sent = Fixed(limit, decimals == 0 ? 1 : decimals);
                    const SetCheck check = CheckSetPayload(element, sent);
                    if (!check.ok)
                        std::fprintf(stderr, "limit %s refused: %s\n", sent.c_str(), check.error.c_str());
                    FUZZ_CHECK(check.ok);
                }
            }
        }
        for (const std::string* configured : {&element.name, &element.unit, &element.deviceClass, &element.stateClass})
            FUZZ_CHECK(IsSafeText(*configured));

        const std::string discovery = JsonText(DiscoveryConfig(config, element));
        FUZZ_CHECK(IsValidUtf8(discovery));
        const nlohmann::ordered_json parsed = nlohmann::ordered_json::parse(discovery, nullptr, false);
        FUZZ_CHECK(parsed.is_object());
        FUZZ_CHECK(JsonText(parsed) == discovery);
        FUZZ_CHECK(IsValidUtf8(DiscoveryTopic(config, element)));
    }
    return 0;
}
