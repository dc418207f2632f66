// A frame's JSON line, as thermgatectl's monitor and the HTTP stream give it.
#include <gtest/gtest.h>

#include <initializer_list>
#include <string>

#include "support/VirtualControllers.h"
#include "values/FrameJson.h"

namespace {

CanFrame Frame(uint32_t canId, std::initializer_list<uint8_t> data)
{
    return VirtualControllers::MakeFrame(canId, data);
}

TEST(FrameJson, EveryKindOfFrameHasItsFields)
{
    const CanFrame remote = Frame(0x123 | id_remote, {});
    struct Case {
        const char* name;
        CanFrame frame;
        bool errorFrame;
        bool raw;
        const char* json;
    };
    const Case cases[] = {
        {"answer", Frame(0x180, {0x62, 0x01, 0xFA, 0x00, 0x0C, 0x00, 0x32}), false, false,
         R"({"time":null,"timestamp":null,"id":"0x180","length":7,"data":"62 01 fa 00 0c 00 32","decoded":true,)"
         R"("sender":"0x180","receiver":"0x301","type":"answer","type_number":2,"form":"extended",)"
         R"("element":"AUSSENTEMP","index":12,"raw":50,"value":"5.0"})"},
        {"read without a value", Frame(0x301, {0x31, 0x00, 0xFA, 0x00, 0x0C, 0x00, 0x00}), false, false,
         R"({"time":null,"timestamp":null,"id":"0x301","length":7,"data":"31 00 fa 00 0c 00 00","decoded":true,)"
         R"("sender":"0x301","receiver":"0x180","type":"read","type_number":1,"form":"extended",)"
         R"("element":"AUSSENTEMP","index":12,"raw":0,"value":null})"},
        {"short form", Frame(0x180, {0x62, 0x01, 0x0C, 0x00, 0x32}), false, false,
         R"({"time":null,"timestamp":null,"id":"0x180","length":5,"data":"62 01 0c 00 32","decoded":true,)"
         R"("sender":"0x180","receiver":"0x301","type":"answer","type_number":2,"form":"short",)"
         R"("element":"AUSSENTEMP","index":12,"raw":50,"value":"5.0"})"},
        {"raw asked for", Frame(0x180, {0x62, 0x01, 0x0C, 0x00, 0x32}), false, true,
         R"({"time":null,"timestamp":null,"id":"0x180","length":5,"data":"62 01 0c 00 32","decoded":false})"},
        {"cut before its value", Frame(0x180, {0x62, 0x01, 0x00}), false, false,
         R"({"time":null,"timestamp":null,"id":"0x180","length":3,"data":"62 01 00","decoded":false})"},
        {"remote request", remote, false, false,
         R"({"time":null,"timestamp":null,"id":"0x123","length":0,"data":"","remote":true,"decoded":false})"},
        {"error frame", Frame(0x004, {0, 0, 8, 0, 0, 0, 0, 0}), true, false,
         R"({"time":null,"timestamp":null,"id":"0x00000004","length":8,"data":"00 00 08 00 00 00 00 00",)"
         R"("error_frame":true,"decoded":false})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(FrameJson(DescribeFrame(c.frame, c.errorFrame), nullptr, c.raw), c.json);
    }
}

TEST(FrameJson, ATimeGivesTheTimeOfDayAndTheStampToTheMicrosecond)
{
    const WallTime when{1767528001, 4007};
    const std::string json = FrameJson(DescribeFrame(Frame(0x7FE, {0x00})), &when);
    EXPECT_EQ(json, "{\"time\":\"" + LocalTimeOfDayText(when.seconds, when.microseconds) +
                        R"(","timestamp":"1767528001.004007","id":"0x7fe","length":1,"data":"00","decoded":false})");
}

}  // namespace
