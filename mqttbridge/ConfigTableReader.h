#pragma once
// Reading the tables of a configuration file, shared by its sections and
// tables: every key taken at most once, every error at its line, and each
// key that nothing took refused as unknown.
//
//   TableReader reader(table, " in [[element]]", errors);
//   reader.String("name", element.name);
//   reader.RefuseUnknown();
#include <cstdint>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <toml++/toml.h>

#include "can/SafeText.h"
#include "mqttbridge/BridgeConfig.h"

inline int LineOf(const toml::node& node)
{
    return static_cast<int>(node.source().begin.line);
}

// Reads one table's keys, recording errors with their lines. Each Take*
// removes the key from the set of unread keys, so that what is left at the
// end is unknown (a misspelt key is an error, not silently ignored).
class TableReader {
public:
    TableReader(const toml::table& readTable, std::string readWhere, std::vector<ConfigError>& readErrors)
        : table(readTable)
        , where(std::move(readWhere))
        , errors(readErrors)
    {
        for (auto&& entry : table)
            unread.insert(std::string(entry.first.str()));
    }

    const toml::node* Find(const char* key)
    {
        unread.erase(key);
        return table.get(key);
    }

    bool String(const char* key, std::string& value)
    {
        const toml::node* node = Find(key);
        if (!node)
            return false;
        if (!node->is_string()) {
            Error(*node, std::string(key) + " must be a text in quotes");
            return false;
        }
        // The texts go into discovery configs and onto the console.
        if (!IsSafeText(**node->as_string())) {
            Error(*node, std::string(key) + " must be printable text, without control characters");
            return false;
        }
        value = **node->as_string();
        return true;
    }

    bool Integer(const char* key, int64_t lowest, int64_t highest, int64_t& value)
    {
        const toml::node* node = Find(key);
        if (!node)
            return false;
        if (!node->is_integer()) {
            Error(*node, std::string(key) + " must be a whole number");
            return false;
        }
        const int64_t number = **node->as_integer();
        if (number < lowest || number > highest) {
            Error(*node,
                  std::string(key) + " must be from " + std::to_string(lowest) + " to " + std::to_string(highest));
            return false;
        }
        value = number;
        return true;
    }

    bool Number(const char* key, double& value)
    {
        const toml::node* node = Find(key);
        if (!node)
            return false;
        if (node->is_integer())
            value = static_cast<double>(**node->as_integer());
        else if (node->is_floating_point())
            value = **node->as_floating_point();
        else {
            Error(*node, std::string(key) + " must be a number");
            return false;
        }
        return true;
    }

    bool Boolean(const char* key, bool& value)
    {
        const toml::node* node = Find(key);
        if (!node)
            return false;
        if (!node->is_boolean()) {
            Error(*node, std::string(key) + " must be true or false");
            return false;
        }
        value = **node->as_boolean();
        return true;
    }

    void Error(const toml::node& node, const std::string& message) { errors.push_back({LineOf(node), message}); }

    // Reports every key that no Take looked at.
    void RefuseUnknown()
    {
        for (const std::string& key : unread) {
            const toml::node* node = table.get(key);
            errors.push_back({node ? LineOf(*node) : LineOf(table), "unknown key \"" + key + "\"" + where});
        }
    }

private:
    const toml::table& table;
    std::string where;
    std::vector<ConfigError>& errors;
    std::set<std::string> unread;
};
