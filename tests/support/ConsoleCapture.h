#pragma once
// Collects what the code under test prints to standard output while the
// object lives: file descriptor 1 is redirected to a temporary file, which
// Text() reads back at any time (other threads may go on printing).
#include <cstddef>
#include <string>

class ConsoleCapture {
public:
    ConsoleCapture();
    ~ConsoleCapture();
    ConsoleCapture(const ConsoleCapture&) = delete;
    ConsoleCapture& operator=(const ConsoleCapture&) = delete;

    // Everything printed since construction.
    std::string Text() const;
    size_t Count(const std::string& text) const;
    // Polls until text occurs at least count times; false after timeoutMs.
    bool WaitFor(const std::string& text, size_t count = 1, int timeoutMs = 10000) const;

private:
    int savedStdout = -1;
    int fileFd = -1;
};
