#pragma once
// Collects what the code under test prints to standard output while the
// object lives (or until Stop): file descriptor 1 is redirected to a
// temporary file, which Text() reads back at any time (other threads may go
// on printing).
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
    // Ends the capture before the object goes (so that later output, such as
    // a test's failure messages, reaches the console again) and returns
    // everything printed while it ran.
    std::string Stop();
    size_t Count(const std::string& text) const;
    // Polls until text occurs at least count times; false after timeoutMs.
    bool WaitFor(const std::string& text, size_t count = 1, int timeoutMs = 10000) const;

private:
    // Points standard output back at the console (once).
    void Restore();

    int savedStdout = -1;
    int fileFd = -1;
};
