#pragma once
// Runs a real program of the project for a test: started with its arguments,
// its standard output and standard error collected by a reader thread into one
// buffer that the test can wait on. A program still running when the object
// goes away is killed and reaped.
//
//   ProgramUnderTest server(THERMGATE_BIN, {"simulation"});
//   ASSERT_TRUE(server.Start());
//   ASSERT_TRUE(server.WaitForOutput("server established"));
//   server.SendSignal(SIGTERM);
//   EXPECT_EQ(server.WaitForExit(), 0);
#include <sys/types.h>

#include <condition_variable>
#include <string>
#include <thread>
#include <vector>

#include "platform/Mutex.h"

class ProgramUnderTest {
public:
    // args excludes the program name (argv[0] is the path). environment holds
    // extra "NAME=value" entries added to (or replacing in) the test's own;
    // outputStreamId in a value stands for the "device:inode" of the pipe
    // the program writes its output to.
    ProgramUnderTest(std::string path, std::vector<std::string> args, std::vector<std::string> environment = {});
    ~ProgramUnderTest();
    ProgramUnderTest(const ProgramUnderTest&) = delete;
    ProgramUnderTest& operator=(const ProgramUnderTest&) = delete;

    // Starts the program, standard input from /dev/null. False when it could
    // not be started (or was started already).
    bool Start();

    // Waits until the output (from byte offset `from` on) holds text. The
    // default time-outs are generous: sanitizer builds on a loaded machine
    // are slow.
    bool WaitForOutput(const std::string& text, int timeoutMs = defaultTimeoutMs, size_t from = 0);
    // Waits until text occurs at least count times in the output.
    bool WaitForOutputCount(const std::string& text, size_t count, int timeoutMs = defaultTimeoutMs);
    // Everything the program has written so far.
    std::string Output() const;
    size_t OutputSize() const;
    size_t CountOf(const std::string& text) const;

    // False when the program is not running.
    bool SendSignal(int signal);
    // Waits for the end of the program: its exit status 0..255, 128 + n after
    // death by signal n, or timedOut. The reader has taken all output by then.
    int WaitForExit(int timeoutMs = defaultTimeoutMs);
    bool IsRunning();
    pid_t Pid() const { return pid; }
    // The program's command line, for failure messages.
    std::string CommandLine() const;

    static constexpr const char* outputStreamId = "{output-stream}";
    static constexpr int defaultTimeoutMs = 20000;
    static constexpr int timedOut = -1;
    static constexpr int notStarted = -2;

private:
    void ReadOutput(int fd);
    // Non-blocking reap; true when the program has ended (status stored).
    bool Reap(bool block);
    void StopReader();

    std::string path;
    std::vector<std::string> args;
    std::vector<std::string> environment;
    pid_t pid = -1;
    bool ended = false;
    int exitStatus = notStarted;

    mutable Mutex outputLock;
    std::condition_variable outputGrew;
    std::string output GUARDED_BY(outputLock);
    bool readerDone GUARDED_BY(outputLock) = false;
    int readFd = -1;
    std::thread reader;
};
