// thermgate's web page in a real browser: Debian's chromium, headless,
// driven by Debian's python3-selenium (tests/data/page_driver.py plays the
// user) against a thermgate of the test's own on a free port, on the
// simulation or on the virtual adapter with a display reading on the bus.
//
// The driver tells the test where it is ("READY", "SHOWN ...") and the test
// acts on the bus at those points; the driver waits for what the page shows
// then. Only a machine without chromium skips, with the reason: the test
// set-up (tools/deps.sh) installs it.
#include <gtest/gtest.h>

#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "AdapterFixture.h"
#include "support/HttpPeer.h"
#include "support/VirtualDisplay.h"
#include "support/VirtualPtyAdapter.h"
#include "support/VirtualTcpAdapter.h"

namespace {

constexpr int skipStatus = 77;
// A browser's start and a page's first load take seconds on a loaded machine.
constexpr int driverTimeoutMs = 240000;

std::string DriverPath()
{
    return std::string(TEST_DATA_DIR) + "/page_driver.py";
}

std::string ToolsFolder()
{
    return std::string(TEST_DATA_DIR) + "/../../tools";
}

// Seconds of the run at 100 frames/s: two minutes, or what
// THERMGATE_PAGE_LOAD_SECONDS says.
int LoadSeconds()
{
    const char* given = std::getenv("THERMGATE_PAGE_LOAD_SECONDS");
    const int seconds = given != nullptr ? std::atoi(given) : 0;
    return seconds > 0 ? seconds : 120;
}

// Empty when the driver finds a browser to drive, else why not.
std::string MissingBrowser()
{
    ProgramUnderTest probe("/usr/bin/python3", {DriverPath(), ToolsFolder(), "probe", "0"});
    if (!probe.Start())
        return "/usr/bin/python3 could not be started";
    const int status = probe.WaitForExit(60000);
    if (status == skipStatus)
        return probe.Output();
    EXPECT_EQ(status, 0) << probe.Output();
    return std::string();
}

// The browser side of one test: the driver's scenario against the page.
template <class Base>
class PageTest : public Base {
protected:
    void SetUp() override
    {
        Base::SetUp();
        const std::string missing = MissingBrowser();
        if (!missing.empty())
            GTEST_SKIP() << missing;
    }

    void TearDown() override
    {
        if (driver && driver->IsRunning())
            driver->SendSignal(SIGTERM);
        driver.reset();
        Base::TearDown();
    }

    // thermgate with its HTTP server on loopback, the options given before
    // the device.
    [[nodiscard]] testing::AssertionResult StartWithHttp(std::vector<std::string> args)
    {
        args.insert(args.begin(), {"--http-port", "0", "--http-bind", "127.0.0.1"});
        testing::AssertionResult started = this->StartServer(args);
        if (!started)
            return started;
        if (!this->server->WaitForOutput("http established: "))
            return testing::AssertionFailure() << "no HTTP server:\n" << this->server->Output();
        httpPort = EstablishedPort(this->server->Output(), "http established: ");
        return testing::AssertionSuccess();
    }

    // An element read through the API, so that the simulation's traffic
    // puts it into the cache.
    void Read(const std::string& element)
    {
        HttpPeer peer;
        ASSERT_TRUE(peer.Connect(httpPort));
        ASSERT_TRUE(peer.Send(HttpPeer::Get("/api/v1/controllers/0x180/elements/" + element)));
        HttpReply reply;
        ASSERT_TRUE(peer.ReadReply(reply));
        ASSERT_EQ(reply.status, 200) << reply.body;
    }

    void StartDriver(const std::string& scenario, std::vector<std::string> args = {})
    {
        args.insert(args.begin(), {DriverPath(), ToolsFolder(), scenario, std::to_string(httpPort)});
        driver = std::make_unique<ProgramUnderTest>("/usr/bin/python3", args);
        ASSERT_TRUE(driver->Start()) << driver->CommandLine();
    }

    // Waits until the driver says the line, or has ended or failed.
    [[nodiscard]] testing::AssertionResult DriverSays(const std::string& line)
    {
        const bool said = WaitUntil(
            [&] {
                const std::string output = driver->Output();
                return output.find(line + "\n") != std::string::npos || output.find("FAIL: ") != std::string::npos ||
                       !driver->IsRunning();
            },
            driverTimeoutMs, 20);
        if (said && driver->Output().find(line + "\n") != std::string::npos)
            return testing::AssertionSuccess();
        return testing::AssertionFailure() << "the browser's driver did not say " << line << ":\n"
                                           << driver->Output() << "\nthermgate:\n"
                                           << this->server->Output();
    }

    void ExpectDriverPasses(int timeoutMs = driverTimeoutMs)
    {
        const int status = driver->WaitForExit(timeoutMs);
        EXPECT_EQ(status, 0) << driver->Output() << "\nthermgate:\n" << this->server->Output();
        EXPECT_NE(driver->Output().find("PASS\n"), std::string::npos) << driver->Output();
    }

    void StopServer()
    {
        ASSERT_TRUE(this->server->SendSignal(SIGTERM));
        EXPECT_EQ(this->server->WaitForExit(), 0) << this->server->Output();
    }

    uint16_t httpPort = 0;
    std::unique_ptr<ProgramUnderTest> driver;
};

using PageSimulationTest = PageTest<ThermgateTest>;
using PageOnTheSerialAdapterTest = PageTest<ThermgateAdapterTest<VirtualPtyAdapter>>;
using PageOnTheNetworkAdapterTest = PageTest<ThermgateAdapterTest<VirtualTcpAdapter>>;

TEST_F(PageSimulationTest, ShowsTheValuesReadsThroughTheSearchBoxAndWritesASetPoint)
{
    ASSERT_TRUE(StartWithHttp({"simulation"}));
    Read("AUSSENTEMP");
    StartDriver("simulation");
    ExpectDriverPasses();
    StopServer();
}

TEST_F(PageSimulationTest, HidesTheWriteBoxUnderReadOnly)
{
    ASSERT_TRUE(StartWithHttp({"--read-only", "simulation"}));
    StartDriver("read-only");
    ExpectDriverPasses();
    StopServer();
}

// The stream is opened again after a loss: thermgate stops and a new one
// comes up on the same port, and what it streams shows without a reload.
TEST_F(PageSimulationTest, OpensTheStreamAgainWhenTheGatewayComesBack)
{
    ASSERT_TRUE(StartWithHttp({"simulation"}));
    const uint16_t port = httpPort;
    StartDriver("reconnect");
    ASSERT_TRUE(DriverSays("READY"));
    StopServer();
    ASSERT_TRUE(DriverSays("LOST"));
    ASSERT_TRUE(StartServer({"--http-port", std::to_string(port), "--http-bind", "127.0.0.1", "simulation"}));
    ASSERT_TRUE(DriverSays("LIVE"));
    Read("SPEICHERISTTEMP");
    ExpectDriverPasses();
    StopServer();
}

// The token's side of the page: thermgate asks for it for every request,
// the page asks the user once and sends it with each, the stream's too.
TEST_F(PageSimulationTest, AsksForTheTokenOnceAndSendsItWithEveryRequest)
{
    ProgramUnderTest help(THERMGATE_BIN, {"--help"});
    ASSERT_TRUE(help.Start());
    ASSERT_EQ(help.WaitForExit(), 0) << help.Output();
    if (help.Output().find("--http-token-file") == std::string::npos)
        GTEST_SKIP() << "this thermgate has no --http-token-file";
    const std::string token = "page-test-token-4711";
    ASSERT_TRUE(
        StartWithHttp({"--http-token-file", WriteFile("token", token + "\n"), "--http-token-all", "simulation"}));
    StartDriver("token", {token});
    ExpectDriverPasses();
    StopServer();
}

// The device is a symlink whose name holds markup: the page shows it, and
// the element name typed from it, as text.
TEST_F(PageOnTheSerialAdapterTest, ADisplaysReadsUpdateAValueLiveAndOutsideTextStaysText)
{
    // Short, so that the device text stays within its bound.
    char folder[] = "/tmp/tg-page-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    directory = folder;
    const std::string device = (directory / "tty<script>alert(1)<").string();
    std::filesystem::create_symlink(adapter.SlavePath(), device);
    ASSERT_TRUE(StartWithHttp({device}));
    StartDriver("display", {"6.9", "8.0", device});
    ASSERT_TRUE(DriverSays("READY"));
    VirtualDisplay display(bus, VirtualDisplay::IntoAdapter(adapter),
                           {0x301, 0x180, {0x000C}, std::chrono::milliseconds(200)});
    display.Start();
    ASSERT_TRUE(DriverSays("SHOWN 6.9"));
    bus.SetElement(0x180, 0x000C, 0x0050);
    ExpectDriverPasses();
    display.Stop();
    StopServer();
}

// Pages of other origins open in the visitor's browser: one on another port
// of the gateway's host (the same site to the browser, whose image or
// no-cors GET carries no Origin) and one under another name. None of their
// reads or writes reaches the bus; the same read from a client of the
// gateway's own does, so the wire is watched.
TEST_F(PageOnTheNetworkAdapterTest, PagesOfOtherOriginsReachNothingOnTheBus)
{
    ASSERT_TRUE(StartWithHttp({adapter.Address()}));
    const size_t before = adapter.FrameLines().size();
    StartDriver("other-sites");
    ExpectDriverPasses();
    EXPECT_EQ(adapter.FrameLines().size(), before) << driver->Output() << "\nthermgate:\n" << server->Output();
    Read("AUSSENTEMP");
    EXPECT_EQ(adapter.FrameLines().size(), before + 1);
    StopServer();
}

// 100 frames/s as a display's reads and the controller's answers: the
// frame view keeps 1000 rows after 2000 frames and while paused, and over
// the run (LoadSeconds) no task of the page's main thread takes more than
// 50 ms and its heap stays under 50 MB.
TEST_F(PageOnTheNetworkAdapterTest, KeepsItsBoundsAtAHundredFramesASecond)
{
    ASSERT_TRUE(StartWithHttp({adapter.Address()}));
    const int seconds = LoadSeconds();
    StartDriver("load", {std::to_string(seconds)});
    ASSERT_TRUE(DriverSays("READY"));
    // Enough for the run and the driver's slack: a read and its answer each,
    // the answer's value moving.
    std::vector<std::string> lines;
    const int frames = 100 * (seconds + 120);
    for (int i = 0; i < frames / 2; ++i) {
        lines.push_back(AsciiAdapterProtocol::LineOf(VirtualControllers::MakeRead(0x301, 0x180, 0x000C)));
        lines.push_back(AsciiAdapterProtocol::LineOf(
            VirtualControllers::MakeAnswer(0x180, 0x301, 0x000C, static_cast<uint16_t>(40 + i % 50))));
    }
    adapter.InjectPaced(lines, 100);
    ExpectDriverPasses(driverTimeoutMs + seconds * 1000);
    // The browser's figures, for the record.
    const std::string output = driver->Output();
    const size_t figures = output.find("FIGURES ");
    if (figures != std::string::npos)
        std::cout << output.substr(figures, output.find('\n', figures) - figures) << "\n";
    StopServer();
}

}  // namespace
