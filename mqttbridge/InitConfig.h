#pragma once
// thermgate-mqtt --init: a configuration written from what the controllers
// answer. Each id of ControllerIdsWorthAsking is asked for one element
// (a negative reply: no controller there); each controller that answered is
// asked for every well-known element (see WellKnownElements.h), and the
// elements that came with a value make the [[element]] tables of the file,
// and each COP whose counters all came with one a [[cop]] table.
//
//   Survey survey = SurveyControllers(server, progress);
//   if (survey.outcome == SurveyOutcome::found)
//       text = InitConfigText(survey, header);   // passes ParseBridgeConfig
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "mqttbridge/Bridge.h"
#include "mqttbridge/WellKnownElements.h"
#include "values/ServerAddress.h"

struct FoundElement {
    uint16_t controller = 0;
    const WellKnownElement* known = nullptr;
    int row = -1;         // the element's row of the table; a counter: its kWh part
    int mwhRow = -1;      // a counter: its MWh part
    uint16_t raw = 0;     // the value read; a counter: the kWh part
    uint16_t mwhRaw = 0;  // a counter: the MWh part
};

enum class SurveyOutcome {
    found,         // at least one controller answered
    noController,  // the server answered, no controller did
    unreachable,   // the server could not be reached (error says why)
};

struct Survey {
    SurveyOutcome outcome = SurveyOutcome::noController;
    std::vector<uint16_t> controllers;   // those that answered, in the order asked
    std::vector<FoundElement> elements;  // by controller, each in the list's order
    std::string error;
};

// Where a survey is, for a progress line: probing is the search for
// controllers (done and total count ids), otherwise done of total elements
// of controller were asked.
struct SurveyStep {
    bool probing = false;
    uint16_t controller = 0;
    size_t done = 0;
    size_t total = 0;
};
using SurveyProgress = std::function<void(const SurveyStep& step)>;

// Asks the server as described above. A request that finds the server gone
// ends the survey as unreachable; any other failure of a request counts as
// no answer.
Survey SurveyControllers(ServerPort& server, const SurveyProgress& progress = nullptr);

struct InitHeader {
    std::string writer;     // "thermgate-mqtt 1.4.0"
    std::string writtenAt;  // local time, "2024-11-02 14:05"
    std::string serverHost;
    uint16_t serverPort = 5524;
    std::string gateway;  // cleaned already (see CleanGatewayName)
};

// The commented TOML text of a survey that found controllers.
std::string InitConfigText(const Survey& survey, const InitHeader& header);
// The controllers that have elements in the file, in its order.
std::vector<uint16_t> ControllersFound(const Survey& survey);
// "0x180, 0x301": controllers as the file's header and the closing lines name
// them.
std::string ControllerList(const std::vector<uint16_t>& controllers);

// The exit statuses of --init.
constexpr int initFine = 0;
constexpr int initNoController = 1;  // or none had a well-known element, or standard output failed
constexpr int initUnwritable = 2;    // the output file exists, or cannot be made (the system's reason)
constexpr int initUnreachable = 3;

struct InitRequest {
    std::string serverHost = "127.0.0.1";
    uint16_t serverPort = 5524;
    std::string output;  // empty: standard output
    std::string writer;
    std::string gateway;
};

// The whole of --init with a GatewayClient to the server: the survey (a
// progress line on standard error when that is a terminal), the file, and
// a closing line on standard error. Returns the exit status.
int RunInit(const InitRequest& request);
