#pragma once
// The one walk of the identification probes (IdentificationProbes), for the
// request engine on a real bus, the simulated controllers and thermgatectl:
// each probe's element is read from its controller in table order, and the
// first probe that yields an identification ends the walk.
//
// A probe counts when its element answered with a value other than 0 and
// 0x8000. A device id (0x000B) or configuration word (0x015B) is the
// identification itself, where the rules let it count; a software number
// (0x0199) makes one together with its version (0x019A, read from the same
// controller right after), as ComposeIdentification composes them; a
// version that does not answer, or a pair that composes none, passes the
// walk on to the next probe.
#include <cstdint>
#include <functional>
#include <optional>

// One element read: its value, or none when the controller did not answer.
using ProbeRead = std::function<std::optional<uint16_t>(uint16_t canId, uint16_t elementIndex)>;

struct ProbeRules {
    // The bus takes a device id or configuration word as the identification;
    // the simulated controllers, whose scan tables hold every element of a
    // real bus, and thermgatectl, which shows the software number, take
    // only a software number with its version, and do not ask for the rest.
    bool deviceWordsIdentify = true;
};

struct ProbeFinding {
    uint16_t identification = 0;
    uint16_t canId = 0;         // the controller that answered the probe
    uint16_t elementIndex = 0;  // the probed element
    uint16_t number = 0;        // a software number probe: the number and its version
    uint16_t version = 0;
};

// Walks the probes; stopped is asked before every probe, and true ends the
// walk without a finding. None when no probe yielded an identification.
std::optional<ProbeFinding> WalkIdentificationProbes(const ProbeRead& read, ProbeRules rules,
                                                     const std::function<bool()>& stopped = {});
