#pragma once
// A pseudo-terminal pair for tests of serial code: the test keeps the master
// side and hands the slave's path to the code under test as its device.
// A second descriptor on the slave is held open so the master stays usable
// while the code under test closes and reopens the slave.
#include <termios.h>

#include <cstddef>
#include <cstdint>
#include <string>

class PtyPair {
public:
    PtyPair();
    ~PtyPair();
    PtyPair(const PtyPair&) = delete;
    PtyPair& operator=(const PtyPair&) = delete;

    bool Ok() const { return master != -1 && keeper != -1; }
    const std::string& SlavePath() const { return slavePath; }
    int MasterFd() const { return master; }

    // Writes all bytes to the master (they arrive as the device's input).
    bool Write(const void* data, size_t size);
    bool Write(const std::string& bytes) { return Write(bytes.data(), bytes.size()); }

    // Reads what the device sent until `count` bytes came or timeoutMs passed.
    std::string ReadCount(size_t count, int timeoutMs);
    // Reads until `text` has arrived (kept in the result) or timeoutMs passed.
    std::string ReadUntil(const std::string& text, int timeoutMs);
    // Reads whatever the device sends during the next ms milliseconds.
    std::string ReadFor(int ms);
    // Reads one burst: waits up to timeoutMs for the first byte, then takes
    // bytes until the line has been quiet for quietMs. Empty when none came.
    std::string ReadBurst(int timeoutMs, int quietMs);

    // Leaves the slave in the cooked state of a fresh terminal: line editing,
    // echo, CR to NL translation, output post-processing, 38400 baud.
    bool SetSlaveCooked();
    // Bytes written to the master that the slave side has not read yet.
    int SlaveWaiting() const;
    // Waits until the slave side holds exactly count unread bytes; false when
    // it does not within timeoutMs.
    bool WaitForSlaveWaiting(int count, int timeoutMs);
    // The slave's current line settings, as the code under test left them.
    bool SlaveSettings(struct termios& settings) const;
    // Waits until the code under test has given the slave the output speed
    // (a B* constant); false when it has not within timeoutMs.
    bool WaitForSlaveSpeed(speed_t speed, int timeoutMs);

private:
    // One read with a wait of at most waitMs; appends to out; false on timeout.
    bool ReadSome(std::string& out, int waitMs);

    int master = -1;
    int keeper = -1;
    std::string slavePath;
};
