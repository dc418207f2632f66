#include "mqttbridge/ConfigSections.h"

#include "can/SafeText.h"
#include "platform/RegularFile.h"

#include <cctype>
#include <cstdint>

namespace {

bool ValidGateway(const std::string& name)
{
    if (name.empty())
        return false;
    for (char c : name) {
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '_')
            return false;
    }
    return true;
}

}  // namespace

std::string CleanGatewayName(const std::string& hostName)
{
    std::string name;
    for (char c : hostName)
        name += std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' ? c : '_';
    return name.empty() ? "gateway" : name;
}

void ReadTopLevel(const toml::table& root, TableReader& top, const std::string& defaultGateway, BridgeConfig& config)
{
    config.gateway = CleanGatewayName(defaultGateway);
    if (const toml::node* node = top.Find("gateway")) {
        if (node->is_string() && node->as_string()->get().size() > maxGatewayLength)
            top.Error(*node, "gateway must be at most " + std::to_string(maxGatewayLength) +
                                 " characters long (it has " + std::to_string(node->as_string()->get().size()) + ")");
        else if (!node->is_string() || !ValidGateway(**node->as_string()))
            top.Error(*node, "gateway must be a text of letters, digits, - and _");
        else
            config.gateway = **node->as_string();
    }
    if (top.String("discovery_prefix", config.discoveryPrefix) &&
        (config.discoveryPrefix.empty() || config.discoveryPrefix.find_first_of("#+") != std::string::npos))
        top.Error(*root.get("discovery_prefix"), "discovery_prefix must be a topic without wildcards");
    int64_t number = 0;
    // Every answered read is published now, so that Home Assistant's expiry
    // never runs out while the values hold still; the old key still loads.
    if (const toml::node* node = top.Find("refresh"))
        config.warnings.push_back({LineOf(*node), "refresh is ignored: every value read is published"});
    if (top.Integer("write_interval", 0, 86400, number))
        config.writeIntervalSeconds = static_cast<int>(number);
    std::string language;
    if (top.String("language", language) && !LanguageFromText(language, config.language))
        top.Error(*root.get("language"), "unknown language \"" + language + "\": \"en\" (English) or \"de\" (German)");
}

// [server] and [mqtt].
void ReadSections(TableReader& top, BridgeConfig& config, std::vector<ConfigError>& errors)
{
    int64_t number = 0;
    const auto section = [&](const char* name, auto&& read) {
        const toml::node* node = top.Find(name);
        if (!node)
            return;
        if (!node->is_table()) {
            top.Error(*node, std::string("[") + name + "] must be a table");
            return;
        }
        TableReader reader(*node->as_table(), std::string(" in [") + name + "]", errors);
        read(reader);
        reader.RefuseUnknown();
    };
    section("server", [&](TableReader& reader) {
        reader.String("host", config.serverHost);
        if (reader.Integer("port", 1, 65535, number))
            config.serverPort = static_cast<uint16_t>(number);
        if (reader.Integer("monitor_port", 1, 65535, number))
            config.monitorPort = static_cast<uint16_t>(number);
        if (reader.Integer("statistics_interval", 1, 3600, number))
            config.statisticsIntervalSeconds = static_cast<int>(number);
    });
    section("mqtt", [&](TableReader& reader) {
        reader.String("host", config.mqttHost);
        if (reader.Integer("port", 1, 65535, number))
            config.mqttPort = static_cast<uint16_t>(number);
        if (reader.String("client_id", config.clientId) && config.clientId.size() > maxClientIdLength)
            reader.Error(*reader.Find("client_id"), "client_id must be at most " + std::to_string(maxClientIdLength) +
                                                        " characters long (it has " +
                                                        std::to_string(config.clientId.size()) + ")");
        reader.String("user", config.user);
        if (reader.String("password_file", config.passwordFile))
            config.passwordFileLine = LineOf(*reader.Find("password_file"));
        if (reader.String("ca_file", config.caFile))
            config.caFileLine = LineOf(*reader.Find("ca_file"));
    });
}

void CheckConfigFiles(const BridgeConfig& config, std::vector<ConfigError>& errors)
{
    const auto check = [&](const char* key, const std::string& path, int line, size_t maxBytes) {
        if (path.empty())
            return;
        const Status checked = CheckRegularFile(path, maxBytes);
        if (!checked.IsOk())
            errors.push_back({line, SafeText(std::string(key) + " \"" + path + "\": " + checked.Text())});
    };
    check("password_file", config.passwordFile, config.passwordFileLine, maxPasswordFileBytes);
    check("ca_file", config.caFile, config.caFileLine, maxCertificateFileBytes);
}

bool ReadPasswordFile(const std::string& path, std::string& password, std::string& reason)
{
    std::string content;
    const Status read = ReadRegularFile(path, maxPasswordFileBytes, content);
    if (!read.IsOk()) {
        reason = read.Text();
        return false;
    }
    password = content.substr(0, content.find('\n'));
    while (!password.empty() && password.back() == '\r')
        password.pop_back();
    return true;
}
