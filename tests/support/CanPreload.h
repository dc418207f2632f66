#pragma once
// Runs a program on the CAN preload library (tests/canpreload): the
// environment entries that load it and point it at a peer and a state file.
// A sanitizer's runtime has to be loaded before any other preloaded library,
// so it leads LD_PRELOAD in the sanitizer builds.
#include <fstream>
#include <string>
#include <vector>

inline std::string CanPreloadList()
{
    std::string runtime = CANPRELOAD_SANITIZER_RUNTIME;
    return runtime.empty() ? std::string(CANPRELOAD_LIBRARY) : runtime + ":" + CANPRELOAD_LIBRARY;
}

inline std::vector<std::string> CanPreloadEnvironment(const std::string& peerPath, const std::string& statePath,
                                                      const std::string& interfaceName = "can0")
{
    return {"LD_PRELOAD=" + CanPreloadList(), "THERMGATE_CAN_PEER=" + peerPath, "THERMGATE_CAN_STATE=" + statePath,
            "THERMGATE_CAN_INTERFACE=" + interfaceName};
}

// Writes the state word the preload library reads at every call: up, down,
// absent, unsupported. Replaced at once, so a reader never sees half a word.
inline bool WriteCanState(const std::string& statePath, const std::string& word)
{
    std::string fresh = statePath + ".new";
    {
        std::ofstream file(fresh, std::ios::trunc);
        file << word << "\n";
        if (!file)
            return false;
    }
    return std::rename(fresh.c_str(), statePath.c_str()) == 0;
}
