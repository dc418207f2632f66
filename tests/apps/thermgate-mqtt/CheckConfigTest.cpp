// thermgate-mqtt --check-config: every error names the line of the file.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/ProgramUnderTest.h"
#include "support/TestFolder.h"

namespace {

struct BadFile {
    std::string name;
    std::string text;
    std::string expected;  // "<line>: <text part>"
};

const char* const writableBoiler =
    "[[element]]\ncontroller = 0x180\nelement = \"KESSELSOLLTEMP\"\ninterval = 60\nwritable = true\n";

std::string DottedKey(int parts)
{
    std::string key = "a";
    for (int i = 1; i < parts; ++i)
        key += ".a";
    return key;
}

// An [[element]] on lines 1 to 4, its further keys from line 5 on.
std::string Element(const std::string& name, const std::string& keys = "", const std::string& controller = "0x180")
{
    return "[[element]]\ncontroller = " + controller + "\nelement = \"" + name + "\"\ninterval = 60\n" + keys;
}

const std::vector<BadFile> badFiles = {
    {"syntax", "gateway = \"a\"\n[[element]\ncontroller = 1\n", ":2: "},
    {"unknown_element", "[[element]]\ncontroller = 0x180\nelement = \"NO_SUCH_ELEMENT\"\ninterval = 60\n",
     ":3: unknown element \"NO_SUCH_ELEMENT\""},
    {"missing_interval", "\n\n[[element]]\ncontroller = 0x180\nelement = \"AUSSENTEMP\"\n",
     ":3: an [[element]] needs interval"},
    {"writable_without_limits",
     "[[element]]\ncontroller = 0x180\nelement = \"KESSELSOLLTEMP\"\ninterval = 60\nwritable = true\nmin = 20\n",
     ":5: a writable number needs min, max and step"},
    {"limit_beyond_type",
     "[[element]]\ncontroller = 0x180\nelement = \"KESSELSOLLTEMP\"\ninterval = 60\n"
     "writable = true\nmin = 20\nmax = 4000\nstep = 0.5\n",
     ":7: max 4000 does not fit KESSELSOLLTEMP"},
    {"step_finer_than_type",
     "[[element]]\ncontroller = 0x180\nelement = \"KESSELSOLLTEMP\"\ninterval = 60\n"
     "writable = true\nmin = 20\nmax = 60\nstep = 0.05\n",
     ":8: step must be a positive multiple of 0.1"},
    {"limits_on_a_mode", "[[element]]\ncontroller = 0x500\nelement = \"PROGRAMMSCHALTER\"\ninterval = 60\nmin = 1\n",
     ":5: min, max and step are for numbers"},
    {"writable_error_number",
     "[[element]]\ncontroller = 0x180\nelement = \"FEHLERFELD_6\"\ninterval = 60\n"
     "writable = true\n",
     ":5: FEHLERFELD_6 is an error number"},
    {"misspelt_key", "[[element]]\ncontroller = 0x180\nelement = \"AUSSENTEMP\"\ninterval = 60\nuint = \"C\"\n",
     ":5: unknown key \"uint\""},
    {"bad_gateway", "gateway = \"my home\"\n[[element]]\ncontroller = 0x180\nelement = \"AUSSENTEMP\"\ninterval = 1\n",
     ":1: gateway must be"},
    {"unknown_language", "gateway = \"a\"\nlanguage = \"fr\"\n" + Element("AUSSENTEMP"),
     ":2: unknown language \"fr\": \"en\" (English) or \"de\" (German)"},
    {"language_as_a_number", "language = 1\n" + Element("AUSSENTEMP"), ":1: language must be a text in quotes"},
    {"bad_controller", "[[element]]\ncontroller = 0x1f0\nelement = \"AUSSENTEMP\"\ninterval = 60\n",
     ":2: controller: a telegram carries only"},
    {"duplicate",
     "[[element]]\ncontroller = 0x180\nelement = \"AUSSENTEMP\"\ninterval = 60\n\n"
     "[[element]]\ncontroller = 0x180\nelement = 12\ninterval = 30\n",
     ":6: AUSSENTEMP of this controller is configured already (line 1)"},
    {"bad_port", "[mqtt]\nport = 70000\n[[element]]\ncontroller = 0x180\nelement = \"AUSSENTEMP\"\ninterval = 1\n",
     ":2: port must be from 1 to 65535"},
    {"bad_monitor_port",
     "[server]\nmonitor_port = 0\n[[element]]\ncontroller = 0x180\nelement = \"AUSSENTEMP\"\ninterval = 1\n",
     ":2: monitor_port must be from 1 to 65535"},
    {"monitor_port_as_text", "[server]\nport = 5524\nmonitor_port = \"29536\"\n" + Element("AUSSENTEMP"),
     ":3: monitor_port must be a whole number"},
    {"dotted_key_of_50000_parts", "gateway = \"a\"\n" + DottedKey(50000) + " = 1\n",
     ":2: nested deeper than 32 levels"},
    {"table_header_of_50000_parts", "[" + DottedKey(50000) + "]\n", ":1: nested deeper than 32 levels"},
    {"key_of_33_parts", "\n\n" + DottedKey(33) + " = 1\n", ":3: nested deeper than 32 levels"},
    {"larger_than_1_mb",
     "[[element]]\ncontroller = 0x180\nelement = \"AUSSENTEMP\"\ninterval = 60\n# " + std::string(1024 * 1024, 'x') +
         "\n",
     ":5: the file passes 1048576 bytes (1 MB) here"},
    {"step_below_the_resolution", writableBoiler + std::string("min = 20\nmax = 60\nstep = 1e-300\n"),
     ":8: step must be a positive multiple of 0.1"},
    {"min_off_the_resolution", writableBoiler + std::string("min = 30.0000001\nmax = 60\nstep = 0.5\n"),
     ":6: min 30.0000001 does not fit KESSELSOLLTEMP"},
    {"max_off_the_steps_from_min", writableBoiler + std::string("min = 20\nmax = 60.2\nstep = 0.5\n"),
     ":7: max 60.2 is not min 20 plus whole steps of 0.5"},
    {"control_characters_in_a_name",
     "[[element]]\ncontroller = 0x180\nelement = \"AUSSENTEMP\"\ninterval = 60\nname = \"\\u001b[2J\"\n",
     ":5: name must be printable text"},
    // What Home Assistant would refuse.
    {"unit_kwh_with_energy", Element("WAERMEERTRAG_HEIZ_TAG_KWH", "device_class = \"energy\"\nunit = \"kwh\"\n"),
     ":6: unit \"kwh\" is not one of device_class energy's units: J, kJ, MJ, GJ, mWh, Wh, kWh, MWh"},
    {"unit_C_with_temperature", Element("AUSSENTEMP", "device_class = \"temperature\"\nunit = \"C\"\n"),
     ":6: unit \"C\" is not one of device_class temperature's units: °C, °F, K"},
    {"temperature_without_unit", Element("VERDAMPFERTEMP", "device_class = \"temperature\"\n"),
     ":5: device_class temperature needs a unit: °C, °F, K"},
    {"measurement_on_a_time", Element("UHRZEIT", "state_class = \"measurement\"\n"),
     ":5: state_class is for numbers; UHRZEIT is not a number"},
    {"unit_on_a_select", Element("PROGRAMMSCHALTER", "writable = true\nunit = \"mode\"\n", "0x500"),
     ":6: PROGRAMMSCHALTER is a select in Home Assistant: it takes no unit"},
    {"device_class_on_a_select", Element("PROGRAMMSCHALTER", "writable = true\ndevice_class = \"enum\"\n", "0x500"),
     ":6: PROGRAMMSCHALTER is a select in Home Assistant: it takes no device_class"},
    {"misspelt_device_class", Element("AUSSENTEMP", "device_class = \"temprature\"\n"),
     ":5: device_class \"temprature\" is none of Home Assistant's sensor device classes"},
    {"config_category_on_a_sensor", Element("AUSSENTEMP", "entity_category = \"config\"\n"),
     ":5: entity_category config is for writable elements: Home Assistant refuses it on a sensor"},
    {"precision_on_a_writable_number", writableBoiler + std::string("min = 30\nmax = 60\nstep = 0.5\nprecision = 1\n"),
     ":9: precision is for read-only numbers; KESSELSOLLTEMP is a number in Home Assistant"},
    {"icon_without_mdi", Element("AUSSENTEMP", "icon = \"thermometer\"\n"), ":5: icon must be \"mdi:\" and a name"},
    {"writable_counter", Element("WAERMEERTRAG_HEIZ_SUM", "writable = true\n"),
     ":5: WAERMEERTRAG_HEIZ_SUM is an energy counter: it can only be read"},
    {"measurement_on_energy", Element("WAERMEERTRAG_HEIZ_SUM", "state_class = \"measurement\"\n"),
     ":5: state_class measurement does not go with device_class energy: it takes total or total_increasing"},
    {"counter_and_its_kwh_element", Element("WAERMEERTRAG_HEIZ_SUM") + "\n" + Element("WAERMEERTRAG_HEIZ_SUM_KWH"),
     ":6: WAERMEERTRAG_HEIZ_SUM_KWH of this controller is configured already (line 1)"},
    {"day_counter_and_its_wh_element", Element("WAERMEERTRAG_HEIZ_TAG") + "\n" + Element("WAERMEERTRAG_HEIZ_TAG_WH"),
     ":6: WAERMEERTRAG_HEIZ_TAG_WH of this controller is configured already (line 1)"},
    {"writable_day_counter", Element("WAERMEERTRAG_WW_TAG", "writable = true\n"),
     ":5: WAERMEERTRAG_WW_TAG is an energy counter: it can only be read"},
    {"cop_of_unknown", Element("AUSSENTEMP") + "\n[[cop]]\ncontroller = 0x180\nof = \"solar\"\nperiod = \"today\"\n",
     ":8: of must be heating, hot_water or both"},
    {"cop_without_period", Element("AUSSENTEMP") + "\n[[cop]]\ncontroller = 0x180\nof = \"heating\"\n",
     ":6: a [[cop]] needs period (today or total)"},
    {"controller_id_as_text", Element("AUSSENTEMP") + "\n[[controller]]\nid = \"0x180\"\n",
     ":7: id must be a CAN id from 0x000 to 0x7ff (a number, such as 0x180)"},
    {"controller_twice", Element("AUSSENTEMP") + "\n[[controller]]\nid = 0x180\n[[controller]]\nid = 0x180\n",
     ":8: controller 0x180 has a [[controller]] table already (line 6)"},
    {"controller_climate_as_text", Element("AUSSENTEMP") + "\n[[controller]]\nid = 0x180\nclimate = \"yes\"\n",
     ":8: climate must be true or false"},
    {"climate_without_its_set_points", Element("AUSSENTEMP") + "\n[[controller]]\nid = 0x180\nclimate = true\n",
     ":8: climate = true needs RAUMSOLLTEMP_I of 0x180 as a writable [[element]] with min, max and step"},
};

// Failure messages name the file by its name, not by a dump of its bytes.
void PrintTo(const BadFile& file, std::ostream* out)
{
    *out << file.name;
}

class CheckConfigTest : public ::testing::TestWithParam<BadFile> {};

struct CheckRun {
    int status;
    std::string output;
};

CheckRun CheckConfig(const std::string& path)
{
    ProgramUnderTest program(THERMGATE_MQTT_BIN, {"--config", path, "--check-config"});
    if (!program.Start())
        return {ProgramUnderTest::notStarted, ""};
    const int status = program.WaitForExit();
    return {status, program.Output()};
}

}  // namespace

TEST_P(CheckConfigTest, NamesTheLineOfTheError)
{
    const std::filesystem::path folder = FreshTestFolder("thermgate-mqtt");
    const std::string path = (folder / "mqtt.toml").string();
    std::ofstream(path) << GetParam().text;
    const CheckRun run = CheckConfig(path);
    ASSERT_NE(run.status, ProgramUnderTest::notStarted);
    EXPECT_EQ(run.status, 1) << run.output;
    EXPECT_NE(run.output.find(path + GetParam().expected), std::string::npos) << run.output.substr(0, 2000);
    std::filesystem::remove_all(folder);
}

INSTANTIATE_TEST_SUITE_P(BadFiles, CheckConfigTest, ::testing::ValuesIn(badFiles),
                         [](const ::testing::TestParamInfo<BadFile>& param) { return param.param.name; });

TEST(CheckConfig, TheShippedExampleIsFine)
{
    const CheckRun run = CheckConfig(EXAMPLE_CONFIG);
    ASSERT_NE(run.status, ProgramUnderTest::notStarted);
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_NE(run.output.find("fine, 11 elements, 2 COPs"), std::string::npos) << run.output;
    EXPECT_EQ(run.output.find("warning"), std::string::npos) << run.output;
}

TEST(CheckConfig, AMonitorPortIsFine)
{
    const std::filesystem::path folder = FreshTestFolder("thermgate-mqtt");
    const std::string path = (folder / "mqtt.toml").string();
    std::ofstream(path) << "[server]\nhost = \"127.0.0.1\"\nmonitor_port = 29536\n\n" + Element("AUSSENTEMP");
    const CheckRun run = CheckConfig(path);
    ASSERT_NE(run.status, ProgramUnderTest::notStarted);
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_NE(run.output.find(path + ": fine, 1 elements"), std::string::npos) << run.output;
    EXPECT_EQ(run.output.find("warning"), std::string::npos) << run.output;
    std::filesystem::remove_all(folder);
}

TEST(CheckConfig, WarningsNameTheirLineAndTheFileIsStillFine)
{
    const std::filesystem::path folder = FreshTestFolder("thermgate-mqtt");
    const std::string path = (folder / "mqtt.toml").string();
    std::ofstream(path) << "refresh = 900\ngateway = \"home\"\n" +
                               Element("AUSSENTEMP", "name = \"Thermgate home 180 outside\"\n");
    const CheckRun run = CheckConfig(path);
    ASSERT_NE(run.status, ProgramUnderTest::notStarted);
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_NE(run.output.find(path + ":1: warning: refresh is ignored"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find(path + ":7: warning: name \"Thermgate home 180 outside\" starts with the device's "
                                     "name \"thermgate home 180\""),
              std::string::npos)
        << run.output;
    EXPECT_NE(run.output.find(path + ": fine, 1 elements"), std::string::npos) << run.output;

    // The warnings go to standard error, the verdict to standard output.
    ProgramUnderTest quiet("/bin/sh",
                           {"-c", "exec \"$0\" --config \"$1\" --check-config 2>/dev/null", THERMGATE_MQTT_BIN, path});
    ASSERT_TRUE(quiet.Start());
    EXPECT_EQ(quiet.WaitForExit(), 0);
    EXPECT_EQ(quiet.Output().find("warning"), std::string::npos) << quiet.Output();
    EXPECT_NE(quiet.Output().find("fine, 1 elements"), std::string::npos) << quiet.Output();
    std::filesystem::remove_all(folder);
}

TEST(CheckConfig, ListCountersNeedsNoFile)
{
    ProgramUnderTest program(THERMGATE_MQTT_BIN, {"--config", "/nonexistent/mqtt.toml", "--list-counters"});
    ASSERT_TRUE(program.Start());
    EXPECT_EQ(program.WaitForExit(), 0) << program.Output();
    const std::string output = program.Output();
    EXPECT_NE(output.find("WAERMEERTRAG_HEIZ_SUM  0x0930  0x0931\n"), std::string::npos) << output;
    EXPECT_NE(output.find("SOLAR_GESAMTERTRAG  0x0088  0x0089\n"), std::string::npos) << output;
    // The day counters after the totals: stem, Wh and kWh index.
    EXPECT_GT(output.find("WAERMEERTRAG_HEIZ_TAG  0x092e  0x092f\n"), output.find("SOLAR_GESAMTERTRAG  ")) << output;
    EXPECT_NE(output.find("EL_AUFNAHMELEISTUNG_WW_TAG  0x091a  0x091b\n"), std::string::npos) << output;
    // One line per pair of three columns, and each stem configures a counter.
    std::string file;
    size_t lines = 0;
    for (size_t start = 0; start < output.size();) {
        const size_t end = output.find('\n', start);
        ASSERT_NE(end, std::string::npos) << output;
        const std::string line = output.substr(start, end - start);
        EXPECT_EQ(std::count(line.begin(), line.end(), ' '), 4) << line;
        file += Element(line.substr(0, line.find(' ')));
        ++lines;
        start = end + 1;
    }
    EXPECT_GE(lines, 10u) << output;
    const std::filesystem::path folder = FreshTestFolder("thermgate-mqtt");
    const std::string path = (folder / "mqtt.toml").string();
    std::ofstream(path) << file;
    const CheckRun run = CheckConfig(path);
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_NE(run.output.find("fine, " + std::to_string(lines) + " elements"), std::string::npos) << run.output;
    std::filesystem::remove_all(folder);
    EXPECT_EQ(output.find("cannot be read"), std::string::npos) << output;
}

TEST(CheckConfig, AFileThatCannotBeReadIsAnError)
{
    const CheckRun run = CheckConfig("/nonexistent/mqtt.toml");
    ASSERT_NE(run.status, ProgramUnderTest::notStarted);
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.output.find("/nonexistent/mqtt.toml: cannot be read: No such file or directory\n"), std::string::npos)
        << run.output;
}

namespace {

// A configuration naming what the bridge must not take, or what it takes
// with a warning. DIR in text and expected stands for the test's folder,
// where prepare makes the files named.
struct HostileFile {
    const char* name;
    std::string text;
    void (*prepare)(const std::filesystem::path& folder);
    int status;            // of --check-config
    std::string expected;  // "<line>: <text part>" after the file's path
};

void Nothing(const std::filesystem::path&)
{}

void MakeFifo(const std::filesystem::path& folder)
{
    ASSERT_EQ(mkfifo((folder / "fifo").c_str(), 0600), 0);
}

void MakeFile(const std::filesystem::path& path, size_t bytes)
{
    std::ofstream(path) << std::string(bytes, 'x');
}

void MakeBigPassword(const std::filesystem::path& folder)
{
    MakeFile(folder / "password", 4097);
}

void MakePasswordAtTheLimit(const std::filesystem::path& folder)
{
    MakeFile(folder / "password", 4096);
}

void MakeBigCertificates(const std::filesystem::path& folder)
{
    MakeFile(folder / "ca.crt", 1024 * 1024 + 1);
}

std::string Mqtt(const std::string& lines)
{
    return "[mqtt]\n" + lines + "\n" + Element("AUSSENTEMP");
}

const std::vector<HostileFile> hostileFiles = {
    {"password_file_dev_zero", Mqtt("password_file = \"/dev/zero\""), Nothing, 1,
     ":2: password_file \"/dev/zero\": not a regular file but a character device"},
    {"ca_file_fifo", Mqtt("ca_file = \"DIR/fifo\""), MakeFifo, 1,
     ":2: ca_file \"DIR/fifo\": not a regular file but a FIFO"},
    {"password_file_too_big", Mqtt("user = \"u\"\npassword_file = \"DIR/password\""), MakeBigPassword, 1,
     ":3: password_file \"DIR/password\": 4097 bytes, more than the 4096 it may have"},
    {"password_file_at_the_limit", Mqtt("password_file = \"DIR/password\""), MakePasswordAtTheLimit, 0,
     ": fine, 1 elements"},
    {"ca_file_too_big", Mqtt("ca_file = \"DIR/ca.crt\""), MakeBigCertificates, 1,
     ":2: ca_file \"DIR/ca.crt\": 1048577 bytes, more than the 1048576 it may have"},
    {"password_file_missing", Mqtt("password_file = \"DIR/none\""), Nothing, 1,
     ":2: password_file \"DIR/none\": No such file or directory"},
    {"ca_file_a_folder", Mqtt("ca_file = \"DIR\""), Nothing, 1,
     ":2: ca_file \"DIR\": not a regular file but a directory"},
    {"gateway_of_100000_characters", "gateway = \"" + std::string(100000, 'g') + "\"\n" + Element("AUSSENTEMP"),
     Nothing, 1, ":1: gateway must be at most 256 characters long (it has 100000)"},
    {"gateway_of_257_characters", "gateway = \"" + std::string(257, 'g') + "\"\n" + Element("AUSSENTEMP"), Nothing, 1,
     ":1: gateway must be at most 256 characters long (it has 257)"},
    {"gateway_of_55_characters", "gateway = \"" + std::string(55, 'g') + "\"\n" + Element("AUSSENTEMP"), Nothing, 0,
     ":1: warning: gateway makes the client id \"thermgate-<gateway>\" 65 characters long; some brokers refuse "
     "more than 64"},
    {"client_id_of_65_characters", Mqtt("client_id = \"" + std::string(65, 'c') + "\""), Nothing, 1,
     ":2: client_id must be at most 64 characters long (it has 65)"},
};

void PrintTo(const HostileFile& file, std::ostream* out)
{
    *out << file.name;
}

std::string WithFolder(std::string text, const std::string& folder)
{
    for (size_t at = text.find("DIR"); at != std::string::npos; at = text.find("DIR", at + folder.size()))
        text.replace(at, 3, folder);
    return text;
}

class HostileConfigTest : public ::testing::TestWithParam<HostileFile> {};

}  // namespace

TEST_P(HostileConfigTest, CheckConfigNamesTheLineWithoutBlocking)
{
    const HostileFile& file = GetParam();
    const std::filesystem::path folder = FreshTestFolder("thermgate-mqtt");
    file.prepare(folder);
    const std::string path = (folder / "mqtt.toml").string();
    std::ofstream(path) << WithFolder(file.text, folder.string());
    // A FIFO opened as the bridge once did would hold it for ever: the run
    // ends within its bound only because nothing waits for a writer.
    const CheckRun run = CheckConfig(path);
    ASSERT_NE(run.status, ProgramUnderTest::notStarted);
    EXPECT_EQ(run.status, file.status) << run.output.substr(0, 2000);
    EXPECT_NE(run.output.find(path + WithFolder(file.expected, folder.string())), std::string::npos)
        << run.output.substr(0, 2000);
    std::filesystem::remove_all(folder);
}

INSTANTIATE_TEST_SUITE_P(HostileFiles, HostileConfigTest, ::testing::ValuesIn(hostileFiles),
                         [](const ::testing::TestParamInfo<HostileFile>& param) { return param.param.name; });

TEST(CheckConfig, NoWarningUpToAGatewayOf54CharactersOrWithAClientId)
{
    const std::filesystem::path folder = FreshTestFolder("thermgate-mqtt");
    const std::string path = (folder / "mqtt.toml").string();
    for (const std::string& text :
         {"gateway = \"" + std::string(54, 'g') + "\"\n" + Element("AUSSENTEMP"),
          "gateway = \"" + std::string(256, 'g') + "\"\n" + Mqtt("client_id = \"" + std::string(64, 'c') + "\"")}) {
        std::ofstream(path) << text;
        const CheckRun run = CheckConfig(path);
        EXPECT_EQ(run.status, 0) << run.output.substr(0, 2000);
        EXPECT_NE(run.output.find(path + ": fine, 1 elements"), std::string::npos) << run.output.substr(0, 2000);
        EXPECT_EQ(run.output.find("warning"), std::string::npos) << run.output.substr(0, 2000);
    }
    std::filesystem::remove_all(folder);
}
