#pragma once
// Runs the real thermgate program for a test and talks to it over TCP.
#include <gtest/gtest.h>

#include <dirent.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/ProgramUnderTest.h"
#include "support/TelegramClient.h"
#include "support/TelegramText.h"

constexpr uint16_t thermgatePort = 5524;

class ThermgateTest : public ::testing::Test {
protected:
    void TearDown() override
    {
        // A sanitizer build of the program reports on its own output.
        if (server) {
            std::string output = server->Output();
            for (const char* report : {"ThreadSanitizer", "AddressSanitizer", "LeakSanitizer", "runtime error:"})
                EXPECT_EQ(output.find(report), std::string::npos) << report << " report of " << server->CommandLine();
        }
        if (server && HasFailure())
            std::cout << "--- output of " << server->CommandLine() << " ---\n" << server->Output() << "---\n";
        server.reset();
        if (!directory.empty())
            std::filesystem::remove_all(directory);
    }

    // Starts thermgate and waits until it listens.
    void StartServer(std::vector<std::string> args)
    {
        server = std::make_unique<ProgramUnderTest>(THERMGATE_BIN, std::move(args));
        ASSERT_TRUE(server->Start());
        ASSERT_TRUE(server->WaitForOutput("server established")) << server->Output();
    }

    // Runs thermgate to its end and returns the exit status.
    int RunToEnd(std::vector<std::string> args)
    {
        server = std::make_unique<ProgramUnderTest>(THERMGATE_BIN, std::move(args));
        if (!server->Start())
            return ProgramUnderTest::notStarted;
        return server->WaitForExit();
    }

    // A connected client; fails the test when the server does not accept.
    std::unique_ptr<TelegramClient> Connect()
    {
        auto client = std::make_unique<TelegramClient>();
        EXPECT_TRUE(client->Connect(thermgatePort));
        return client;
    }

    // A file in this test's own folder.
    std::string WriteFile(const std::string& name, const std::string& content)
    {
        if (directory.empty()) {
            const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
            std::string folder = std::string(info->test_suite_name()) + "." + info->name();
            for (char& c : folder)
                if (c == '/')
                    c = '_';
            directory = std::filesystem::path(TEST_BINARY_DIR) / "thermgate_files" / folder;
            std::filesystem::remove_all(directory);
            std::filesystem::create_directories(directory);
        }
        std::filesystem::path path = directory / name;
        std::ofstream(path, std::ios::binary) << content;
        return path.string();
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
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (DescriptorCount() != expected) {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return true;
    }

    std::unique_ptr<ProgramUnderTest> server;
    std::filesystem::path directory;
};

inline const char* const usageText =
    "\nusage:\n  thermgate ( <can device> | \"simulation\" ) [ <scan table name> ] [ \"binary_protocol\" ] "
    "[ \"trace\" ]\n\nexample: thermgate COM1 \n\n";
inline const char* const bannerTitle = "Elster-Kromschr\xc3\xb6" "der TCP/IP server\n";
// A PC client's query of the installation's identification (element 0x000B).
inline const std::string identificationQuery = "0d000d01000b000000000026";
