#include "BridgeFixture.h"

#include <csignal>
#include <fstream>
#include <iostream>

#include "support/EstablishedPort.h"
#include "support/TestFolder.h"

namespace {

void CheckReports(const ProgramUnderTest* program, bool failed)
{
    if (!program)
        return;
    const std::string output = program->Output();
    for (const char* report : {"ThreadSanitizer", "AddressSanitizer", "LeakSanitizer", "runtime error:"})
        EXPECT_EQ(output.find(report), std::string::npos) << report << " report of " << program->CommandLine();
    if (failed)
        std::cout << "--- output of " << program->CommandLine() << " ---\n" << output << "---\n";
}

}  // namespace

const std::string BridgeTest::standardElements =
    OutsideTemperatureElement(1, "unit = \"°C\"\ndevice_class = \"temperature\"\nstate_class = \"measurement\"\n") +
    "\n" + BoilerSetTemperatureElement(1) + "\n" + ProgramSwitchElement(1) +
    "\n[[element]]\ncontroller = 0x180\nelement = 0x000e\ninterval = 2\nenabled = false\n";

void BridgeTest::SetUp()
{
    folder = FreshTestFolder("thermgate-mqtt");
}

void BridgeTest::TearDown()
{
    probe.reset();
    const bool failed = HasFailure();
    for (const auto* program : {bridge.get(), server.get(), broker.get()})
        CheckReports(program, failed);
    bridge.reset();
    server.reset();
    broker.reset();
    std::filesystem::remove_all(folder);
}

bool BridgeTest::StartBroker()
{
    if (brokerPort == 0)
        brokerPort = FreeLoopbackPort();
    const std::string config = (folder / "mosquitto.conf").string();
    std::ofstream(config) << "listener " << brokerPort << " 127.0.0.1\n"
                          << "allow_anonymous true\npersistence false\nlog_dest stderr\n";
    broker = std::make_unique<ProgramUnderTest>(MOSQUITTO_BIN, std::vector<std::string>{"-c", config});
    return broker->Start() && broker->WaitForOutput(" running");
}

bool BridgeTest::StopBroker()
{
    return broker->SendSignal(SIGTERM) && broker->WaitForExit() == 0;
}

bool BridgeTest::StartServer(uint16_t port)
{
    return StartServerOn({"simulation"}, port);
}

bool BridgeTest::StartServerOn(const std::vector<std::string>& words, uint16_t port)
{
    std::vector<std::string> args = {"--port", std::to_string(port)};
    args.insert(args.end(), words.begin(), words.end());
    server = std::make_unique<ProgramUnderTest>(THERMGATE_BIN, std::move(args));
    if (!server->Start() || !server->WaitForOutput("server established"))
        return false;
    serverPort = EstablishedPort(server->Output());
    return serverPort != 0;
}

bool BridgeTest::StopServer()
{
    return server->SendSignal(SIGTERM) && server->WaitForExit() == 0;
}

std::string BridgeTest::WriteConfig(const std::string& elements, const std::string& extra,
                                    const std::string& serverExtra)
{
    const std::string path = (folder / "mqtt.toml").string();
    std::ofstream(path) << "gateway = \"t\"\n"
                        << extra << "\n[server]\nhost = \"127.0.0.1\"\nport = " << serverPort << "\n"
                        << serverExtra << "\n[mqtt]\nhost = \"127.0.0.1\"\nport = " << brokerPort << "\n\n"
                        << elements;
    return path;
}

bool BridgeTest::StartBridge(const std::string& configPath)
{
    bridge = std::make_unique<ProgramUnderTest>(THERMGATE_MQTT_BIN, std::vector<std::string>{"--config", configPath});
    return bridge->Start() && bridge->WaitForOutput("connected to MQTT broker");
}

bool BridgeTest::StartAll(const std::string& extra)
{
    if (!StartBroker() || !StartServer())
        return false;
    probe = std::make_unique<MqttProbe>();
    return probe->Connect(brokerPort) && StartBridge(WriteConfig(standardElements, extra));
}

CtlRun BridgeTest::Ctl(std::vector<std::string> args)
{
    args.insert(args.begin(), {"-s", "127.0.0.1:" + std::to_string(serverPort)});
    ProgramUnderTest ctl(THERMGATECTL_BIN, std::move(args));
    CtlRun run;
    if (!ctl.Start())
        return run;
    run.status = ctl.WaitForExit(120000);
    run.output = ctl.Output();
    return run;
}

std::string BridgeTest::CtlValue(const std::string& controller, const std::string& element)
{
    const CtlRun run = Ctl({"read", controller, element});
    EXPECT_EQ(run.status, 0) << run.output;
    // "0x180 AUSSENTEMP 0.2"
    const std::string prefix = controller + " " + element + " ";
    if (run.output.compare(0, prefix.size(), prefix) != 0)
        return "(thermgatectl: " + run.output + ")";
    std::string value = run.output.substr(prefix.size());
    while (!value.empty() && value.back() == '\n')
        value.pop_back();
    return value;
}
