// thermgate-mqtt --init without a server: the built-in list of well-known
// elements, the controller ids asked, the survey over a stand-in server,
// the text it makes (read back by the configuration's own parser) and the
// file that is never overwritten.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <utility>

#include "can/ComfortTelegram.h"
#include "can/SafeText.h"
#include "dictionary/ElsterTable.h"
#include "mqttbridge/BridgeConfig.h"
#include "mqttbridge/CopParts.h"
#include "mqttbridge/Entity.h"
#include "mqttbridge/InitConfig.h"
#include "mqttbridge/WellKnownElements.h"
#include "support/BridgeStandIns.h"
#include "support/TestFolder.h"
#include "telegramclient/Telegrams.h"
#include "values/ElementLookup.h"

namespace {

// A name missing from the table fails the test but does not stop it, since a function that returns
// a value cannot use ASSERT. Index 0 is then returned, so the table is not read at row -1.
uint16_t IndexOf(const std::string& name)
{
    const int row = FindElementRow(name);
    EXPECT_GE(row, 0) << name;
    return row < 0 ? 0 : ElsterTable[row].index;
}

// Controllers that are there answer every read: with their value, or "not
// available" for an element they lack; an absent one gets the negative reply.
class SurveyedServer : public StandInServer {
public:
    SurveyedServer()
    {
        AnswerOnlyKnownControllers();
        UnsetValue(value_not_available);
    }
    using StandInServer::Set;
    void Set(uint16_t controller, const std::string& name, uint16_t value) { Set(controller, IndexOf(name), value); }
};

InitHeader TestHeader()
{
    InitHeader header;
    header.writer = "thermgate-mqtt test";
    header.writtenAt = "2024-01-02 03:04";
    header.serverHost = "gw\"\\local";  // quotes and backslashes must be escaped
    header.serverPort = 6000;
    // Differs from the "other" that the tests hand to ParseBridgeConfig, so reading back "home"
    // proves that the name came from the written text.
    header.gateway = "home";
    return header;
}

// One line per entry, as "12: message"; an empty list gives an empty text. Serves errors and
// warnings alike, as the message of a failed check.
std::string Describe(const std::vector<ConfigError>& errors)
{
    std::string text;
    for (const ConfigError& error : errors)
        text += std::to_string(error.line) + ": " + error.message + "\n";
    return text;
}

// "0x180 AUSSENTEMP", a counter by its stem.
std::string Key(const ElementConfig& element)
{
    // Room for "0x", up to four hex digits and the closing zero: 0x180 takes 6 bytes, 0xffff would
    // take 7.
    char id[8];
    std::snprintf(id, sizeof id, "0x%03x", element.controller);
    // The row is used as a table index just for elements that are not counters; a counter is known
    // by its stem, which stands for two rows, the kWh and the MWh part.
    return std::string(id) + " " + (element.IsCounter() ? element.stem : ElsterTable[element.row].name);
}

// Points into the list itself, or is null if the name is not in it. The tests below use the result
// without a check, so the names they pass must be in the list.
const WellKnownElement* Known(const std::string& element)
{
    for (size_t i = 0; i < WellKnownElementCount; ++i) {
        if (element == WellKnownElements[i].element)
            return &WellKnownElements[i];
    }
    return nullptr;
}

}  // namespace

TEST(WellKnownElements, EveryElementIsInTheTableWithATypeThatFitsItsKind)
{
    EXPECT_GE(WellKnownElementCount, 50u);
    std::vector<CounterPair> pairs = CounterPairs();
    std::vector<CounterPair> dayPairs = DayCounterPairs();
    std::set<std::string> elements, names;
    std::set<ElementKind> kinds;
    for (size_t i = 0; i < WellKnownElementCount; ++i) {
        const WellKnownElement& known = WellKnownElements[i];
        SCOPED_TRACE(known.element);
        kinds.insert(known.kind);
        EXPECT_TRUE(elements.insert(known.element).second) << "listed twice";
        EXPECT_TRUE(names.insert(known.name).second) << "name given twice: " << known.name;
        EXPECT_TRUE(IsSafeText(known.name));
        if (known.kind == ElementKind::energy) {
            EXPECT_TRUE(std::any_of(pairs.begin(), pairs.end(), [&](const CounterPair& pair) {
                return pair.stem == known.element;
            })) << "no counter pair of that stem";
            continue;
        }
        if (known.kind == ElementKind::dayEnergy) {
            EXPECT_TRUE(std::any_of(dayPairs.begin(), dayPairs.end(), [&](const CounterPair& pair) {
                return pair.stem == known.element;
            })) << "no day counter pair of that stem";
            continue;
        }
        const int row = FindElementRow(known.element);
        ASSERT_GE(row, 0) << "not in the element table";
        // By its own name, not an index or another row's name.
        EXPECT_STREQ(ElsterTable[row].name, known.element);
        const uint8_t type = ElsterTable[row].type;
        double lowest = 0, highest = 0, resolution = 1;
        const bool numeric = NumericRange(type, lowest, highest, resolution);
        switch (known.kind) {
            case ElementKind::temperature:
                EXPECT_TRUE(numeric);
                break;
            case ElementKind::setPoint:
                EXPECT_EQ(type, et_dec_val);
                EXPECT_LT(known.min, known.max);
                EXPECT_GT(known.step, 0);
                break;
            case ElementKind::mode:
                EXPECT_EQ(type, et_mode);
                break;
            case ElementKind::energy:
            case ElementKind::dayEnergy:
            case ElementKind::state:
                break;
        }
    }
    EXPECT_EQ(kinds.size(), 6u) << "every kind has elements";
    for (const char* wanted : {"AUSSENTEMP", "VORLAUFISTTEMP", "RUECKLAUFISTTEMP", "SPEICHERISTTEMP", "RAUMISTTEMP",
                               "KOLLEKTORTEMP", "PROGRAMMSCHALTER", "WAERMEERTRAG_HEIZ_SUM", "WAERMEERTRAG_WW_SUM",
                               "EL_AUFNAHMELEISTUNG_HEIZ_SUM", "EL_AUFNAHMELEISTUNG_WW_SUM", "FEHLERFELD_6"})
        EXPECT_TRUE(elements.count(wanted)) << wanted;
}

TEST(ControllerIdsWorthAsking, HoldEveryProbedAndEveryCommonIdOnceAndOnlyIdsATelegramCarries)
{
    std::set<uint16_t> ids;
    for (int i = 0; i < ControllerIdsWorthAskingCount; ++i) {
        EXPECT_TRUE(IdTravelsInTelegram(ControllerIdsWorthAsking[i])) << ControllerIdsWorthAsking[i];
        EXPECT_TRUE(ids.insert(ControllerIdsWorthAsking[i]).second) << "listed twice: " << ControllerIdsWorthAsking[i];
    }
    // The probe table has no count; an entry with elementIndex 0 ends it. An id that is probed but
    // missing from the list would be a controller the survey never asks.
    for (const IdentificationProbe* probe = IdentificationProbes; probe->elementIndex != 0; ++probe)
        EXPECT_TRUE(ids.count(probe->canId)) << "probed but not asked: " << probe->canId;
    for (uint16_t common : {0x180, 0x301, 0x302, 0x303, 0x480, 0x500, 0x601, 0x602})
        EXPECT_TRUE(ids.count(common)) << common;
}

TEST(InitConfig, TheFileHoldsExactlyTheElementsThatAnsweredWithValues)
{
    SurveyedServer server;
    server.Set(0x180, "AUSSENTEMP", 0x0023);                   // 3.5
    server.Set(0x180, "VORLAUFISTTEMP", value_not_available);  // left out
    server.Set(0x180, "RAUMSOLLTEMP_I", 210);                  // 21.0
    server.Set(0x180, "WAERMEERTRAG_HEIZ_SUM_KWH", 291);
    server.Set(0x180, "WAERMEERTRAG_HEIZ_SUM_MWH", 12);  // 12291 kWh
    server.Set(0x180, "WAERMEERTRAG_WW_SUM_KWH", 17);    // its MWh part is not available: left out
    server.Set(0x180, "FEHLERFELD_6", 0x0010);
    server.Set(0x500, "SPEICHERISTTEMP", 450);
    server.Set(0x500, "EINSTELL_SPEICHERSOLLTEMP", 625);  // 62.5, above the list's 60
    server.Set(0x500, "PROGRAMMSCHALTER", 0x0200);
    server.Set(0x500, "SOMMERBETRIEB", 0x0100);
    server.Set(0x500, "EL_AUFNAHMELEISTUNG_WW_SUM_MWH", 3);  // its kWh part is not available: left out

    std::vector<SurveyStep> steps;
    const Survey survey = SurveyControllers(server, [&](const SurveyStep& step) { steps.push_back(step); });
    ASSERT_EQ(survey.outcome, SurveyOutcome::found) << survey.error;
    EXPECT_EQ(survey.controllers, (std::vector<uint16_t>{0x180, 0x500}));
    // An absent controller is asked once, for its probe element; a present
    // one for every element of the list (a counter's MWh part only after
    // its kWh part came).
    for (int i = 0; i < ControllerIdsWorthAskingCount; ++i) {
        const uint16_t id = ControllerIdsWorthAsking[i];
        if (id != 0x180 && id != 0x500) {
            EXPECT_EQ(server.ReadsOf(id), 1) << id;
        }
    }
    EXPECT_GT(server.ReadsOf(0x180), static_cast<int>(WellKnownElementCount));
    EXPECT_LT(server.ReadsOf(0x180), static_cast<int>(WellKnownElementCount) + 4);
    ASSERT_FALSE(steps.empty());
    EXPECT_TRUE(steps.front().probing);
    EXPECT_EQ(steps.back().controller, 0x500);
    EXPECT_EQ(steps.back().done, steps.back().total);

    const std::string text = InitConfigText(survey, TestHeader());
    EXPECT_EQ(text.rfind("# thermgate-mqtt settings, written by thermgate-mqtt test --init on 2024-01-02 03:04\n", 0),
              0u)
        << text.substr(0, 200);
    BridgeConfig config;
    std::vector<ConfigError> errors;
    ASSERT_TRUE(ParseBridgeConfig(text, "other", config, errors)) << Describe(errors) << text;
    EXPECT_TRUE(config.warnings.empty()) << Describe(config.warnings);
    EXPECT_EQ(config.gateway, "home");
    EXPECT_EQ(config.serverHost, "gw\"\\local");
    EXPECT_EQ(config.serverPort, 6000);
    EXPECT_EQ(config.mqttHost, "127.0.0.1");
    EXPECT_EQ(config.mqttPort, 1883);

    std::map<std::string, ElementConfig> read;
    for (const ElementConfig& element : config.elements)
        read[Key(element)] = element;
    std::set<std::string> keys;
    for (const auto& entry : read)
        keys.insert(entry.first);
    EXPECT_EQ(keys,
              (std::set<std::string>{"0x180 AUSSENTEMP", "0x180 RAUMSOLLTEMP_I", "0x180 WAERMEERTRAG_HEIZ_SUM",
                                     "0x180 FEHLERFELD_6", "0x500 SPEICHERISTTEMP", "0x500 EINSTELL_SPEICHERSOLLTEMP",
                                     "0x500 PROGRAMMSCHALTER", "0x500 SOMMERBETRIEB"}));
    EXPECT_EQ(config.elements.size(), keys.size());

    struct Expected {
        std::string key;
        std::string name;
        int interval;
        bool writable;
        std::string unit;
        std::string deviceClass;
    };
    const std::vector<Expected> expected = {
        {"0x180 AUSSENTEMP", "Outside temperature", 60, false, "°C", "temperature"},
        {"0x180 RAUMSOLLTEMP_I", "Room set point I", 300, true, "°C", "temperature"},
        {"0x180 WAERMEERTRAG_HEIZ_SUM", "Heat produced, heating", 900, false, "kWh", "energy"},
        {"0x180 FEHLERFELD_6", Known("FEHLERFELD_6")->name, 900, false, "", ""},
        {"0x500 SPEICHERISTTEMP", "Hot water temperature", 60, false, "°C", "temperature"},
        {"0x500 EINSTELL_SPEICHERSOLLTEMP", "Hot water set point", 300, true, "°C", "temperature"},
        {"0x500 PROGRAMMSCHALTER", "Operating mode", 300, true, "", ""},
        {"0x500 SOMMERBETRIEB", Known("SOMMERBETRIEB")->name, 900, false, "", ""},
    };
    for (const Expected& want : expected) {
        SCOPED_TRACE(want.key);
        ASSERT_TRUE(read.count(want.key));
        const ElementConfig& element = read[want.key];
        EXPECT_EQ(element.name, want.name);
        EXPECT_EQ(element.intervalSeconds, want.interval);
        EXPECT_EQ(element.writable, want.writable);
        EXPECT_EQ(element.unit, want.unit);
        EXPECT_EQ(element.deviceClass, want.deviceClass);
    }
    EXPECT_TRUE(read["0x180 WAERMEERTRAG_HEIZ_SUM"].IsCounter());
    EXPECT_EQ(read["0x180 WAERMEERTRAG_HEIZ_SUM"].stateClass, "total_increasing");
    EXPECT_EQ(read["0x180 AUSSENTEMP"].stateClass, "measurement");

    // The list's limits, and widened by whole steps where the value read
    // lies beyond them.
    const ElementConfig& room = read["0x180 RAUMSOLLTEMP_I"];
    const WellKnownElement& roomKnown = *Known("RAUMSOLLTEMP_I");
    EXPECT_TRUE(room.hasLimits);
    EXPECT_EQ(room.min, roomKnown.min);
    EXPECT_EQ(room.max, roomKnown.max);
    EXPECT_EQ(room.step, roomKnown.step);
    const ElementConfig& water = read["0x500 EINSTELL_SPEICHERSOLLTEMP"];
    const WellKnownElement& waterKnown = *Known("EINSTELL_SPEICHERSOLLTEMP");
    EXPECT_EQ(water.min, waterKnown.min);
    EXPECT_EQ(water.max, 62.5);
    EXPECT_EQ(water.step, waterKnown.step);

    // What each held when the file was written is told beside it.
    EXPECT_NE(text.find("# 12291 kWh when written"), std::string::npos);
    EXPECT_NE(text.find("# 3.5 when written"), std::string::npos);
}

TEST(InitConfig, EveryElementOfTheListMakesAFileThatPasses)
{
    // Every controller has every element: the file holds the whole list
    // once per controller, and the limits of every set point pass the
    // checks of the configuration.
    SurveyedServer server;
    for (uint16_t controller : {0x180, 0x301}) {
        for (size_t i = 0; i < WellKnownElementCount; ++i) {
            const WellKnownElement& known = WellKnownElements[i];
            if (known.kind == ElementKind::energy) {
                server.Set(controller, std::string(known.element) + "_KWH", 1);
                server.Set(controller, std::string(known.element) + "_MWH", 2);
            } else if (known.kind == ElementKind::dayEnergy) {
                server.Set(controller, std::string(known.element) + "_WH", 1);
                server.Set(controller, std::string(known.element) + "_KWH", 2);
            } else {
                server.Set(controller, known.element, known.kind == ElementKind::mode ? 0x0200 : 200);
            }
        }
    }
    const Survey survey = SurveyControllers(server);
    ASSERT_EQ(survey.outcome, SurveyOutcome::found);
    const std::string text = InitConfigText(survey, TestHeader());
    BridgeConfig config;
    std::vector<ConfigError> errors;
    ASSERT_TRUE(ParseBridgeConfig(text, "other", config, errors)) << Describe(errors);
    EXPECT_TRUE(config.warnings.empty()) << Describe(config.warnings);
    EXPECT_EQ(config.elements.size(), 2 * WellKnownElementCount);
    // With every counter there, every COP of both controllers.
    EXPECT_EQ(config.cops.size(), 2 * CopKinds().size());
}

TEST(InitConfig, EveryControllerGetsATableWithTheClimateAndWaterHeaterThatItsElementsMake)
{
    SurveyedServer server;
    // A heating circuit without a room sensor: a climate all the same.
    server.Set(0x180, "RAUMSOLLTEMP_I", 210);
    server.Set(0x180, "RAUMSOLLTEMP_NACHT", 170);
    server.Set(0x180, "PROGRAMMSCHALTER", 0x0300);
    server.Set(0x180, "RAUMISTTEMP", value_not_available);
    // A store with its set point, and a day set point without a mode.
    server.Set(0x500, "SPEICHERISTTEMP", 450);
    server.Set(0x500, "EINSTELL_SPEICHERSOLLTEMP", 500);
    server.Set(0x500, "RAUMSOLLTEMP_I", 200);
    server.Set(0x301, "AUSSENTEMP", 35);
    const Survey survey = SurveyControllers(server);
    ASSERT_EQ(survey.outcome, SurveyOutcome::found);
    const std::string text = InitConfigText(survey, TestHeader());
    BridgeConfig config;
    std::vector<ConfigError> errors;
    ASSERT_TRUE(ParseBridgeConfig(text, "other", config, errors)) << Describe(errors) << text;
    EXPECT_TRUE(config.warnings.empty()) << Describe(config.warnings);
    ASSERT_EQ(config.controllers.size(), 3u) << text;
    std::map<uint16_t, ControllerConfig> tables;
    for (const ControllerConfig& controller : config.controllers)
        tables[controller.id] = controller;
    EXPECT_TRUE(tables[0x180].climate);
    EXPECT_FALSE(tables[0x180].waterHeater);
    EXPECT_FALSE(tables[0x500].climate);
    EXPECT_TRUE(tables[0x500].waterHeater);
    EXPECT_FALSE(tables[0x301].climate || tables[0x301].waterHeater);
    // The devices keep the names of today until a user gives one; the
    // names are offered commented out.
    for (const auto& table : tables) {
        EXPECT_TRUE(table.second.name.empty());
        EXPECT_TRUE(table.second.manufacturer.empty());
        EXPECT_TRUE(table.second.model.empty());
    }
    EXPECT_NE(text.find("\n# name = \"thermgate home 180\""), std::string::npos) << text;
    EXPECT_EQ(MakeEntities(config).size(), config.elements.size() + 2);
}

TEST(InitConfig, TheMonitorPortIsOfferedCommentedOutInTheServerTable)
{
    SurveyedServer server;
    server.Set(0x180, "AUSSENTEMP", 0x0023);
    const Survey survey = SurveyControllers(server);
    ASSERT_EQ(survey.outcome, SurveyOutcome::found);
    std::string text = InitConfigText(survey, TestHeader());
    const size_t serverTable = text.find("\n[server]");
    const size_t line = text.find("\n# monitor_port = 29536 ");
    ASSERT_NE(line, std::string::npos) << text;
    EXPECT_LT(serverTable, line);
    EXPECT_LT(line, text.find("\n[mqtt]"));
    BridgeConfig config;
    std::vector<ConfigError> errors;
    ASSERT_TRUE(ParseBridgeConfig(text, "other", config, errors)) << Describe(errors);
    EXPECT_EQ(config.monitorPort, 0);
    // Taken in as it stands once the mark is gone.
    text.erase(line + 1, 2);
    ASSERT_TRUE(ParseBridgeConfig(text, "other", config, errors)) << Describe(errors);
    EXPECT_EQ(config.monitorPort, 29536);
}

TEST(InitConfig, ANegativeReplyEverywhereIsNoControllerAndALostServerEndsTheSurvey)
{
    SurveyedServer nobody;
    EXPECT_EQ(SurveyControllers(nobody).outcome, SurveyOutcome::noController);

    SurveyedServer absent;
    absent.Reachable(false);
    absent.SetLastError("cannot reach gw:1");
    const Survey unreached = SurveyControllers(absent);
    EXPECT_EQ(unreached.outcome, SurveyOutcome::unreachable);
    EXPECT_EQ(unreached.error, "cannot reach gw:1");
    EXPECT_TRUE(absent.Requests().empty());

    SurveyedServer lost;
    lost.Set(0x180, "AUSSENTEMP", 10);
    lost.LoseAfterReads(5);
    lost.SetLastError("server gone");
    const Survey cut = SurveyControllers(lost);
    EXPECT_EQ(cut.outcome, SurveyOutcome::unreachable);
    EXPECT_EQ(cut.error, "server gone");
    EXPECT_EQ(lost.ReadsOf(0x180), 6) << "nothing is asked after the server was lost";
}

TEST(InitConfig, ServerAddresses)
{
    struct Case {
        std::string text;
        bool ok;
        std::string host;
        uint16_t port;
    };
    // With more than one colon and no brackets, as in "::1", the whole text is the host; a port
    // after such an address needs brackets. 65536 is one above what 16 bits hold, 0 is refused as
    // a port, and so is a host with a control character.
    const std::vector<Case> cases = {
        {"gw.local", true, "gw.local", 5524},
        {"gw.local:6000", true, "gw.local", 6000},
        {"127.0.0.1:1", true, "127.0.0.1", 1},
        {"[::1]:7000", true, "::1", 7000},
        {"[::1]", true, "::1", 5524},
        {"::1", true, "::1", 5524},
        {"", false, "", 0},
        {":5524", false, "", 0},
        {"gw:0", false, "", 0},
        {"gw:65536", false, "", 0},
        {"gw:port", false, "", 0},
        {"gw:", false, "", 0},
        {"[::1", false, "", 0},
        {"[::1]5524", false, "", 0},
        {"gw\x1b[2J", false, "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::string host = "before";
        // Set beforehand to the port expected where the text names none. For a refused text just
        // the host is compared afterwards, not the port.
        uint16_t port = 5524;
        EXPECT_EQ(ParseServerAddress(c.text, host, port), c.ok);
        if (c.ok) {
            EXPECT_EQ(host, c.host);
            EXPECT_EQ(port, c.port);
        } else {
            EXPECT_EQ(host, "before") << "left as it was";
        }
    }
}

TEST(InitConfig, TheDayCountersAndEachCopWhoseCountersAllAnsweredAreWritten)
{
    SurveyedServer server;
    // Heating today and in total; of hot water only the heat of today, and
    // the second heat source's heat of today.
    server.Set(0x500, "WAERMEERTRAG_HEIZ_TAG_WH", 345);
    server.Set(0x500, "WAERMEERTRAG_HEIZ_TAG_KWH", 12);
    server.Set(0x500, "EL_AUFNAHMELEISTUNG_HEIZ_TAG_WH", 456);
    server.Set(0x500, "EL_AUFNAHMELEISTUNG_HEIZ_TAG_KWH", 3);
    server.Set(0x500, "WAERMEERTRAG_HEIZ_SUM_KWH", 600);
    server.Set(0x500, "WAERMEERTRAG_HEIZ_SUM_MWH", 12);
    server.Set(0x500, "EL_AUFNAHMELEISTUNG_HEIZ_SUM_KWH", 0);
    server.Set(0x500, "EL_AUFNAHMELEISTUNG_HEIZ_SUM_MWH", 4);
    server.Set(0x500, "WAERMEERTRAG_WW_TAG_WH", 1);
    server.Set(0x500, "WAERMEERTRAG_WW_TAG_KWH", 2);
    server.Set(0x500, "WAERMEERTRAG_2WE_HEIZ_TAG_WH", 50);
    server.Set(0x500, "WAERMEERTRAG_2WE_HEIZ_TAG_KWH", 1);
    const Survey survey = SurveyControllers(server);
    ASSERT_EQ(survey.outcome, SurveyOutcome::found) << survey.error;
    const std::string text = InitConfigText(survey, TestHeader());
    BridgeConfig config;
    std::vector<ConfigError> errors;
    ASSERT_TRUE(ParseBridgeConfig(text, "other", config, errors)) << Describe(errors) << text;
    EXPECT_TRUE(config.warnings.empty()) << Describe(config.warnings);

    std::map<std::string, ElementConfig> read;
    for (const ElementConfig& element : config.elements)
        read[Key(element)] = element;
    for (const char* day : {"0x500 WAERMEERTRAG_HEIZ_TAG", "0x500 EL_AUFNAHMELEISTUNG_HEIZ_TAG",
                            "0x500 WAERMEERTRAG_WW_TAG", "0x500 WAERMEERTRAG_2WE_HEIZ_TAG"}) {
        SCOPED_TRACE(day);
        ASSERT_TRUE(read.count(day)) << text;
        EXPECT_TRUE(read[day].IsDayCounter());
        EXPECT_EQ(read[day].stateClass, "total_increasing");
        EXPECT_EQ(read[day].intervalSeconds, 900);
    }
    EXPECT_EQ(read["0x500 WAERMEERTRAG_HEIZ_TAG"].name, "Heat produced today, heating");
    EXPECT_NE(text.find("# 12.345 kWh when written"), std::string::npos) << text;

    // Heating's COPs only: hot water lacks its electricity, and the second
    // heat source's heat is in none.
    ASSERT_EQ(config.cops.size(), 2u) << text;
    EXPECT_EQ(config.cops[0].controller, 0x500);
    EXPECT_EQ(config.cops[0].stem, "COP_HEATING_TODAY");
    EXPECT_EQ(config.cops[0].name, "COP heating today");
    EXPECT_EQ(config.cops[0].intervalSeconds, 900);
    EXPECT_EQ(config.cops[1].stem, "COP_HEATING_TOTAL");
    EXPECT_NE(text.find("# 3.57 when written"), std::string::npos) << text;
    EXPECT_NE(text.find("# 3.15 when written"), std::string::npos) << text;
    // After the controller's elements.
    EXPECT_GT(text.find("[[cop]]"), text.rfind("[[element]]"));
}
