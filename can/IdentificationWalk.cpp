#include "can/IdentificationWalk.h"

#include "can/ComfortTelegram.h"

namespace {
constexpr uint16_t deviceIdIndex = 0x000B;
constexpr uint16_t configurationWordIndex = 0x015B;
}  // namespace

std::optional<ProbeFinding> WalkIdentificationProbes(const ProbeRead& read, ProbeRules rules,
                                                     const std::function<bool()>& stopped)
{
    for (const IdentificationProbe* probe = IdentificationProbes; probe->elementIndex != 0; ++probe) {
        if (stopped && stopped())
            return std::nullopt;
        const bool deviceWord = probe->elementIndex == deviceIdIndex || probe->elementIndex == configurationWordIndex;
        if (deviceWord && !rules.deviceWordsIdentify)
            continue;
        const std::optional<uint16_t> value = read(probe->canId, probe->elementIndex);
        if (!value || *value == value_not_available || *value == 0)
            continue;
        ProbeFinding finding;
        finding.canId = probe->canId;
        finding.elementIndex = probe->elementIndex;
        if (deviceWord) {
            finding.identification = *value;
            return finding;
        }
        if (probe->elementIndex != software_number_index)
            continue;
        const std::optional<uint16_t> version = read(probe->canId, software_version_index);
        if (!version)
            continue;
        finding.number = *value;
        finding.version = *version;
        finding.identification = ComposeIdentification(*value, *version);
        if (finding.identification != 0)
            return finding;
    }
    return std::nullopt;
}
