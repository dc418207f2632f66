#include "support/ProgramUnderTest.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

extern char** environ;

namespace {
using Clock = std::chrono::steady_clock;

size_t Count(const std::string& haystack, const std::string& needle)
{
    if (needle.empty())
        return 0;
    size_t n = 0;
    for (size_t at = haystack.find(needle); at != std::string::npos; at = haystack.find(needle, at + needle.size()))
        ++n;
    return n;
}

// Name part of "NAME=value".
std::string NameOf(const std::string& entry)
{
    return entry.substr(0, entry.find('='));
}
}  // namespace

ProgramUnderTest::ProgramUnderTest(std::string programPath, std::vector<std::string> arguments,
                                   std::vector<std::string> extraEnvironment)
    : path(std::move(programPath))
    , args(std::move(arguments))
    , environment(std::move(extraEnvironment))
{}

ProgramUnderTest::~ProgramUnderTest()
{
    if (pid > 0 && !ended) {
        kill(pid, SIGKILL);
        Reap(true);
    }
    StopReader();
}

bool ProgramUnderTest::Start()
{
    if (pid > 0)
        return false;

    // Everything the child needs is built before fork: between fork and exec
    // a multi-threaded parent may only make async-signal-safe calls.
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(path.c_str()));
    for (std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    int pipeFds[2];
    if (pipe2(pipeFds, O_CLOEXEC) != 0)
        return false;
    // The pipe the program writes to, as "device:inode".
    std::string outputId;
    struct stat pipeStatus {};
    if (fstat(pipeFds[1], &pipeStatus) == 0)
        outputId = std::to_string(pipeStatus.st_dev) + ":" + std::to_string(pipeStatus.st_ino);

    std::vector<std::string> envStrings;
    for (char** e = environ; *e != nullptr; ++e) {
        std::string entry(*e);
        bool replaced = false;
        for (const std::string& extra : environment)
            replaced = replaced || NameOf(extra) == NameOf(entry);
        if (!replaced)
            envStrings.push_back(entry);
    }
    for (const std::string& extra : environment) {
        std::string entry = extra;
        for (size_t at = entry.find(outputStreamId); at != std::string::npos; at = entry.find(outputStreamId, at))
            entry.replace(at, std::strlen(outputStreamId), outputId);
        envStrings.push_back(entry);
    }
    std::vector<char*> envp;
    for (std::string& s : envStrings)
        envp.push_back(const_cast<char*>(s.c_str()));
    envp.push_back(nullptr);

    int nullFd = open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (nullFd < 0) {
        close(pipeFds[0]);
        close(pipeFds[1]);
        return false;
    }

    pid_t child = fork();
    if (child == 0) {
        // dup2 clears close-on-exec on the copies.
        dup2(nullFd, STDIN_FILENO);
        dup2(pipeFds[1], STDOUT_FILENO);
        dup2(pipeFds[1], STDERR_FILENO);
        // Default signal handling and mask, whatever the test process uses.
        signal(SIGPIPE, SIG_DFL);
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        execve(argv[0], argv.data(), envp.data());
        _exit(127);
    }
    close(pipeFds[1]);
    close(nullFd);
    if (child < 0) {
        close(pipeFds[0]);
        return false;
    }
    pid = child;
    readFd = pipeFds[0];
    reader = std::thread([this] { ReadOutput(readFd); });
    return true;
}

void ProgramUnderTest::ReadOutput(int fd)
{
    char chunk[4096];
    for (;;) {
        pollfd entry{fd, POLLIN, 0};
        int ready = poll(&entry, 1, 100);
        if (ready < 0 && errno != EINTR)
            break;
        if (ready <= 0) {
            MutexLock lock(outputLock);
            if (readerDone)
                break;  // asked to stop (a descendant may still hold the pipe)
            continue;
        }
        ssize_t n = read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        MutexLock lock(outputLock);
        output.append(chunk, static_cast<size_t>(n));
        outputGrew.notify_all();
    }
    MutexLock lock(outputLock);
    readerDone = true;
    outputGrew.notify_all();
}

void ProgramUnderTest::StopReader()
{
    {
        MutexLock lock(outputLock);
        readerDone = true;
    }
    if (reader.joinable())
        reader.join();
    if (readFd >= 0)
        close(readFd);
    readFd = -1;
}

bool ProgramUnderTest::WaitForOutput(const std::string& text, int timeoutMs, size_t from)
{
    MutexLock lock(outputLock);
    auto found = [&]() REQUIRES(outputLock) {
        return from <= output.size() && output.find(text, from) != std::string::npos;
    };
    // Output that is complete cannot grow any more: stop waiting early then.
    return lock.WaitFor(outputGrew, std::chrono::milliseconds(timeoutMs), [&]() REQUIRES(outputLock) {
        return found() || readerDone;
    }) && found();
}

bool ProgramUnderTest::WaitForOutputCount(const std::string& text, size_t count, int timeoutMs)
{
    MutexLock lock(outputLock);
    auto enough = [&]() REQUIRES(outputLock) { return Count(output, text) >= count; };
    return lock.WaitFor(outputGrew, std::chrono::milliseconds(timeoutMs), [&]() REQUIRES(outputLock) {
        return enough() || readerDone;
    }) && enough();
}

std::string ProgramUnderTest::Output() const
{
    MutexLock lock(outputLock);
    return output;
}

size_t ProgramUnderTest::OutputSize() const
{
    MutexLock lock(outputLock);
    return output.size();
}

size_t ProgramUnderTest::CountOf(const std::string& text) const
{
    MutexLock lock(outputLock);
    return Count(output, text);
}

bool ProgramUnderTest::SendSignal(int signal)
{
    if (pid <= 0 || ended || Reap(false))
        return false;
    return kill(pid, signal) == 0;
}

bool ProgramUnderTest::Reap(bool block)
{
    if (pid <= 0)
        return false;
    if (ended)
        return true;
    int status = 0;
    pid_t result;
    do {
        result = waitpid(pid, &status, block ? 0 : WNOHANG);
    } while (result < 0 && errno == EINTR);
    if (result != pid)
        return false;
    ended = true;
    if (WIFEXITED(status))
        exitStatus = WEXITSTATUS(status);
    else if (WIFSIGNALED(status))
        exitStatus = 128 + WTERMSIG(status);
    return true;
}

int ProgramUnderTest::WaitForExit(int timeoutMs)
{
    if (pid <= 0)
        return notStarted;
    auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!Reap(false)) {
        if (Clock::now() >= deadline)
            return timedOut;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // The pipe ends with the program: let the reader take the rest.
    {
        MutexLock lock(outputLock);
        lock.WaitFor(outputGrew, std::chrono::milliseconds(timeoutMs),
                     [&]() REQUIRES(outputLock) { return readerDone; });
    }
    return exitStatus;
}

bool ProgramUnderTest::IsRunning()
{
    return pid > 0 && !Reap(false);
}

std::string ProgramUnderTest::CommandLine() const
{
    std::string line = path;
    for (const std::string& a : args)
        line += " " + a;
    return line;
}
