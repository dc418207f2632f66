#pragma once
// Runs the real thermgate program for a test and talks to it over TCP.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "scan/ScanTable.h"
#include "support/EstablishedPort.h"
#include "support/ProgramTest.h"
#include "support/TelegramClient.h"
#include "support/TelegramText.h"
#include "support/TestFolder.h"
#include "support/WaitUntil.h"

class ThermgateTest : public ProgramTest {
protected:
    // Every thermgate a test starts takes a free port, so tests run beside
    // each other and beside a thermgate on 5524.
    //
    // The virtual controllers answer at once, but on a loaded machine the
    // test's adapter thread may take longer than the program's 50 ms for a
    // controller's answer: tests that are not about that wait give it room.
    ThermgateTest() : ProgramTest(THERMGATE_BIN)
    {
        leadingArgs = {"--port", "0"};
        defaultOptions = {{"--reply-timeout", std::to_string(roomyReplyTimeoutMs)}};
    }
    static constexpr int roomyReplyTimeoutMs = 1000;

    void TearDown() override
    {
        ProgramTest::TearDown();
        if (!directory.empty())
            std::filesystem::remove_all(directory);
    }

    // Starts thermgate and waits until it listens: success only when our own
    // process printed "server established" and still runs. Every call site
    // asserts on it, so a test whose server did not come up (the port held by
    // another process, say) stops before any client connects to the port.
    //
    //   ASSERT_TRUE(StartServer({"simulation"}));
    [[nodiscard]] testing::AssertionResult StartServer(std::vector<std::string> args)
    {
        NewProgram(std::move(args));
        if (!server->Start())
            return testing::AssertionFailure() << server->CommandLine() << " could not be started";
        return ServerEstablished();
    }

    // The server started before has printed "server established" and runs.
    [[nodiscard]] testing::AssertionResult ServerEstablished(int timeoutMs = ProgramUnderTest::defaultTimeoutMs)
    {
        if (!server->WaitForOutput("server established: ", timeoutMs))
            return testing::AssertionFailure() << server->CommandLine() << " did not establish its server:\n"
                                               << server->Output();
        if (!server->IsRunning())
            return testing::AssertionFailure() << server->CommandLine() << " ended after establishing its server:\n"
                                               << server->Output();
        return testing::AssertionSuccess();
    }

    // A connected client; fails the test when the server does not accept.
    std::unique_ptr<TelegramClient> Connect()
    {
        auto client = std::make_unique<TelegramClient>();
        EXPECT_TRUE(client->Connect(Port()));
        return client;
    }

    // The port the server named in its "server established" line; 0 before.
    uint16_t Port() const { return EstablishedPort(server ? server->Output() : std::string()); }

    // A file in this test's own folder.
    std::string WriteFile(const std::string& name, const std::string& content)
    {
        if (directory.empty())
            directory = FreshTestFolder("thermgate_files");
        std::filesystem::path file = directory / name;
        std::ofstream(file, std::ios::binary) << content;
        return file.string();
    }

    // Open descriptors of the server process.
    int DescriptorCount() const
    {
        int count = 0;
        std::string folder = "/proc/" + std::to_string(server->Pid()) + "/fd";
        for (const auto& entry : std::filesystem::directory_iterator(folder)) {
            (void)entry;
            ++count;
        }
        return count;
    }

    // Waits until the server holds `expected` descriptors.
    bool WaitForDescriptorCount(int expected, int timeoutMs = 10000) const
    {
        return WaitUntil([&] { return DescriptorCount() == expected; }, timeoutMs, 20);
    }

    // thermgate is the server the tests' clients talk to.
    std::unique_ptr<ProgramUnderTest>& server = program;
    std::filesystem::path directory;
};

inline const char* const usageText =
    "\nusage:\n  thermgate ( <can device> | \"simulation\" ) [ <scan table name> ] [ \"binary_protocol\" ] "
    "[ \"trace\" ]\n\nexample: thermgate COM1 \n\n";
inline const char* const bannerTitle =
    "Elster-Kromschr\xc3\xb6"
    "der TCP/IP server\n";

// The identification thermgate serves from the built-in table, worked out in
// this process from a copy of that table.
inline uint16_t BuiltInIdentification()
{
    const std::shared_ptr<ScanTable> table = ScanTable::BuiltIn();
    return table ? table->Identification() : 0;
}
