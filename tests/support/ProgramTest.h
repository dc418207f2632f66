#pragma once
// A test fixture that runs one real program of the project. At the end of
// every test it looks through the program's output for sanitizer reports (the
// text, not the exit status, so a program ended by a signal is checked too),
// shows the whole output when the test failed, and ends the program.
//
//   class IrmimicTest : public ProgramTest {
//   protected:
//       IrmimicTest() : ProgramTest(IRMIMIC_BIN) {}
//   };
//   TEST_F(IrmimicTest, ...) { EXPECT_EQ(RunToEnd({"com3"}), 255); }
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "support/ProgramUnderTest.h"

class ProgramTest : public ::testing::Test {
protected:
    explicit ProgramTest(std::string programPath) : path(std::move(programPath)) {}
    void TearDown() override;

    // Makes the program with args and extra environment entries (not started
    // yet).
    void NewProgram(std::vector<std::string> args, std::vector<std::string> environment = {});
    // Runs the program to its end and returns the exit status.
    int RunToEnd(std::vector<std::string> args);

    const std::string path;
    std::unique_ptr<ProgramUnderTest> program;
    // Put before the arguments of every program made, unless the arguments
    // name the first of them already (thermgate's "--port 0").
    std::vector<std::string> leadingArgs;
    // Options put before the arguments of every program made, each unless
    // the arguments give that option themselves.
    std::vector<std::pair<std::string, std::string>> defaultOptions;
};
