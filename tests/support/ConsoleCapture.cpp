#include "ConsoleCapture.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "WaitUntil.h"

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
    Restore();
    if (fileFd >= 0)
        close(fileFd);
}

std::string ConsoleCapture::Stop()
{
    Restore();
    return Text();
}

void ConsoleCapture::Restore()
{
    fflush(stdout);
    if (savedStdout >= 0) {
        dup2(savedStdout, STDOUT_FILENO);
        close(savedStdout);
        savedStdout = -1;
    }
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
    return WaitUntil([&] { return Count(text) >= count; }, timeoutMs);
}
