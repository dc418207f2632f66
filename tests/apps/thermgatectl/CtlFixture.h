#pragma once
// Runs thermgatectl against a thermgate in simulation that the test started.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/EstablishedPort.h"
#include "support/ProgramTest.h"
#include "support/ProgramUnderTest.h"
#include "support/TestFolder.h"

struct CtlRun {
    int status = ProgramUnderTest::notStarted;
    std::string output;  // standard output and standard error
};

class CtlTest : public ProgramTest {
protected:
    // Every thermgate a test starts takes a free port; thermgatectl is told
    // which (ServerText).
    CtlTest() : ProgramTest(THERMGATE_BIN) { leadingArgs = {"--port", "0"}; }

    void TearDown() override
    {
        ProgramTest::TearDown();
        if (!directory.empty())
            std::filesystem::remove_all(directory);
    }

    // Starts thermgate with args and waits until it listens.
    void StartServer(std::vector<std::string> args)
    {
        NewProgram(std::move(args));
        ASSERT_TRUE(program->Start());
        ASSERT_TRUE(program->WaitForOutput("server established")) << program->Output();
    }

    // Ends the server (the next one may take the port) and waits for its end.
    void StopServer()
    {
        ASSERT_TRUE(program->SendSignal(SIGTERM));
        ASSERT_EQ(program->WaitForExit(), 0) << program->Output();
    }

    // "localhost:<port>" of the server the test started last.
    std::string ServerText() const
    {
        return "localhost:" + std::to_string(program ? EstablishedPort(program->Output()) : 0);
    }

    // Runs thermgatectl to its end, against the server the test started
    // unless the arguments name one. status stays notStarted when it could
    // not be started, which no expected status equals.
    CtlRun Ctl(std::vector<std::string> args)
    {
        bool named = false;
        for (const std::string& arg : args)
            named = named || arg == "-s" || arg == "--server" || arg.rfind("--server=", 0) == 0;
        if (program && !named)
            args.insert(args.begin(), {"-s", ServerText()});
        ProgramUnderTest ctl(THERMGATECTL_BIN, std::move(args));
        CtlRun run;
        if (!ctl.Start())
            return run;
        run.status = ctl.WaitForExit(120000);
        run.output = ctl.Output();
        for (const char* report : {"ThreadSanitizer", "AddressSanitizer", "LeakSanitizer", "runtime error:"})
            EXPECT_EQ(run.output.find(report), std::string::npos) << ctl.CommandLine() << "\n" << run.output;
        return run;
    }

    std::string Folder()
    {
        if (directory.empty())
            directory = FreshTestFolder("thermgatectl");
        return directory.string();
    }

    static std::string ReadFile(const std::string& path)
    {
        std::ifstream file(path, std::ios::binary);
        std::stringstream content;
        content << file.rdbuf();
        return content.str();
    }

    static std::vector<std::string> Lines(const std::string& text)
    {
        std::vector<std::string> lines;
        std::istringstream stream(text);
        std::string line;
        while (std::getline(stream, line))
            lines.push_back(line);
        return lines;
    }

    std::filesystem::path directory;
};
