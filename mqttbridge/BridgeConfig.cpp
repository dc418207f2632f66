#include "mqttbridge/BridgeConfig.h"

#include "mqttbridge/ConfigPrescan.h"
#include "mqttbridge/ConfigSections.h"
#include "mqttbridge/ConfigTableReader.h"
#include "mqttbridge/ControllerTables.h"
#include "mqttbridge/CopTables.h"
#include "mqttbridge/ElementTables.h"
#include "can/SafeText.h"
#include "platform/RegularFile.h"

#include <toml++/toml.h>

#include <algorithm>

namespace {

// Refuses a text that parsing could not take safely (too big, too deep,
// not ASCII where TOML is), else parses it; false with the error.
bool ParseToml(const std::string& text, toml::table& root, std::vector<ConfigError>& errors)
{
    if (const int line = LineBeyondSizeLimit(text)) {
        errors.push_back(
            {line, "the file passes " + std::to_string(maxConfigBytes) + " bytes (1 MB) here: refused before parsing"});
        return false;
    }
    const PrescanFinding finding = PrescanConfig(text);
    if (finding.problem == PrescanFinding::tooDeep) {
        errors.push_back({finding.line, "nested deeper than " + std::to_string(maxConfigDepth) +
                                            " levels (table header, dotted key, arrays and inline tables together): "
                                            "refused before parsing"});
        return false;
    }
    if (finding.problem == PrescanFinding::beyondAscii) {
        errors.push_back({finding.line,
                          "a character beyond ASCII where TOML has only ASCII (outside strings and "
                          "comments, or after a backslash in a \"\"\" string): refused before parsing"});
        return false;
    }
    try {
        root = toml::parse(text);
    } catch (const toml::parse_error& error) {
        errors.push_back({static_cast<int>(error.source().begin.line), SafeText(std::string(error.description()))});
        return false;
    }
    return true;
}

}  // namespace

bool ParseBridgeConfig(const std::string& text, const std::string& defaultGateway, BridgeConfig& config,
                       std::vector<ConfigError>& errors)
{
    config = BridgeConfig{};
    errors.clear();
    toml::table root;
    if (!ParseToml(text, root, errors))
        return false;

    TableReader top(root, "", errors);
    ReadTopLevel(root, top, defaultGateway, config);
    ReadSections(top, config, errors);
    if (const toml::node* node = top.Find("element")) {
        if (!node->is_array_of_tables()) {
            top.Error(*node, "elements are written as [[element]] tables");
        } else {
            for (const toml::node& item : *node->as_array())
                ReadElement(*item.as_table(), config, errors);
        }
    }
    if (const toml::node* node = top.Find("cop")) {
        if (!node->is_array_of_tables()) {
            top.Error(*node, "COPs are written as [[cop]] tables");
        } else {
            for (const toml::node& item : *node->as_array())
                ReadCop(*item.as_table(), config, errors);
        }
    }
    // After the elements: a climate or water heater needs its own.
    if (const toml::node* node = top.Find("controller"))
        ReadControllerTables(*node, config, errors);
    top.RefuseUnknown();
    if (errors.empty() && config.elements.empty() && config.cops.empty())
        errors.push_back({1, "the file configures no [[element]]"});
    if (config.clientId.empty()) {
        config.clientId = "thermgate-" + config.gateway;
        if (config.clientId.size() > maxClientIdLength) {
            const toml::node* gateway = root.get("gateway");
            config.warnings.push_back(
                {gateway ? LineOf(*gateway) : 0,
                 "gateway makes the client id \"thermgate-<gateway>\" " + std::to_string(config.clientId.size()) +
                     " characters long; some brokers refuse more than " + std::to_string(maxClientIdLength) +
                     ": a gateway of at most " + std::to_string(maxClientIdLength - 10) +
                     " characters, or a client_id in [mqtt], fits them all"});
        }
    }
    // Messages quote the file's texts (unknown keys and elements, names),
    // which may hold anything.
    for (std::vector<ConfigError>* list : {&errors, &config.warnings}) {
        std::stable_sort(list->begin(), list->end(),
                         [](const ConfigError& a, const ConfigError& b) { return a.line < b.line; });
        for (ConfigError& error : *list)
            error.message = SafeText(error.message);
    }
    return errors.empty();
}

std::vector<std::string> ConfigWarningMessages(const std::string& path, const BridgeConfig& config)
{
    std::vector<std::string> messages;
    for (const ConfigError& warning : config.warnings)
        messages.push_back(path + (warning.line > 0 ? ":" + std::to_string(warning.line) : std::string()) +
                           ": warning: " + warning.message);
    return messages;
}

bool LoadBridgeConfig(const std::string& path, const std::string& defaultGateway, BridgeConfig& config,
                      std::vector<std::string>& messages, bool* fileMissing)
{
    messages.clear();
    // One byte beyond the limit is enough to refuse the file, however large.
    std::string content;
    const Status read = ReadRegularFileStart(path, maxConfigBytes + 1, content);
    if (fileMissing)
        *fileMissing = FileMissing(read);
    if (!read.IsOk()) {
        messages.push_back(path + ": cannot be read: " + read.Text());
        return false;
    }
    std::vector<ConfigError> errors;
    bool ok = ParseBridgeConfig(content, defaultGateway, config, errors);
    if (ok) {
        CheckConfigFiles(config, errors);
        ok = errors.empty();
    }
    for (const ConfigError& error : errors)
        messages.push_back(path + (error.line > 0 ? ":" + std::to_string(error.line) : std::string()) + ": " +
                           error.message);
    return ok;
}
