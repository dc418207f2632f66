#include "ConsoleCapture.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

ConsoleCapture::ConsoleCapture()
{
    fflush(stdout);
    char name[] = "/tmp/console-capture-XXXXXX";
    fileFd = mkstemp(name);
    if (fileFd < 0)
        return;
    unlink(name);
    savedStdout = dup(STDOUT_FILENO);
    dup2(fileFd, STDOUT_FILENO);
}

ConsoleCapture::~ConsoleCapture()
{
    fflush(stdout);
    if (savedStdout >= 0) {
        dup2(savedStdout, STDOUT_FILENO);
        close(savedStdout);
    }
    if (fileFd >= 0)
        close(fileFd);
}

std::string ConsoleCapture::Text() const
{
    fflush(stdout);
    std::string text;
    if (fileFd < 0)
        return text;
    char buffer[4096];
    off_t at = 0;
    for (;;) {
        ssize_t n = pread(fileFd, buffer, sizeof buffer, at);
        if (n <= 0)
            break;
        text.append(buffer, static_cast<size_t>(n));
        at += n;
    }
    return text;
}

size_t ConsoleCapture::Count(const std::string& text) const
{
    std::string all = Text();
    size_t count = 0;
    for (size_t at = all.find(text); at != std::string::npos; at = all.find(text, at + text.size()))
        ++count;
    return count;
}

bool ConsoleCapture::WaitFor(const std::string& text, size_t count, int timeoutMs) const
{
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        if (Count(text) >= count)
            return true;
        if (std::chrono::steady_clock::now() >= end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}
