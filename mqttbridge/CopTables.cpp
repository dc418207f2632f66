#include "mqttbridge/CopTables.h"

#include "mqttbridge/ConfigTableReader.h"
#include "mqttbridge/CopParts.h"
#include "mqttbridge/ElementTables.h"

#include <string>

void ReadCop(const toml::table& table, BridgeConfig& config, std::vector<ConfigError>& errors)
{
    TableReader reader(table, " in [[cop]]", errors);
    ElementConfig cop;
    cop.line = LineOf(table);
    cop.intervalSeconds = 900;
    const size_t errorsBefore = errors.size();
    int64_t controller = -1;
    if (!table.get("controller"))
        errors.push_back({cop.line, "a [[cop]] needs controller"});
    else
        controller = ReadController(reader, cop, errors);
    const auto required = [&](const char* key, const char* choices, std::string& value) {
        if (!table.get(key))
            errors.push_back({cop.line, std::string("a [[cop]] needs ") + key + " (" + choices + ")"});
        else
            reader.String(key, value);
    };
    required("of", "heating, hot_water or both", cop.copOf);
    required("period", "today or total", cop.copPeriod);
    const CopKind* kind = nullptr;
    if (!cop.copOf.empty() && !cop.copPeriod.empty()) {
        if (!FindCopKind(cop.copOf, "today"))
            reader.Error(*table.get("of"), "of must be heating, hot_water or both");
        else if (!(kind = FindCopKind(cop.copOf, cop.copPeriod)))
            reader.Error(*table.get("period"), "period must be today or total");
    }
    reader.String("name", cop.name);
    int64_t interval = 0;
    if (reader.Integer("interval", 1, 86400, interval))
        cop.intervalSeconds = static_cast<int>(interval);
    reader.Boolean("enabled", cop.enabled);
    reader.RefuseUnknown();
    if (errors.size() != errorsBefore || !kind)
        return;
    cop.controller = static_cast<uint16_t>(controller);
    cop.stem = CopStem(*kind);
    if (cop.name.empty())
        cop.name = kind->name;
    // A ratio of two energies: no unit and no device class, a measurement.
    cop.stateClass = "measurement";
    cop.precision = 2;
    for (const ElementConfig& other : config.cops) {
        if (other.controller == cop.controller && other.stem == cop.stem) {
            errors.push_back({cop.line, cop.stem + " of this controller is configured already (line " +
                                            std::to_string(other.line) + ")"});
            return;
        }
    }
    config.cops.push_back(cop);
}
