// The serial port on a pseudo-terminal: raw mode, buffered reads, writes,
// device names and the system's error texts.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <termios.h>
#include <thread>

#include "support/ConsoleCapture.h"
#include "support/PtyPair.h"
#include "drivers/SerialPort.h"
#include "platform/SystemError.h"

namespace {

using Clock = std::chrono::steady_clock;

// Collects count bytes from ReadByte, polling for up to two seconds.
std::string ReadBytes(SerialPort& port, size_t count)
{
    // May return fewer than count bytes when the deadline passes; callers compare the content, so
    // a short result shows up as a mismatch instead of a hang.
    std::string out;
    auto deadline = Clock::now() + std::chrono::seconds(2);
    while (out.size() < count && Clock::now() < deadline) {
        int r = port.ReadByte();
        // Byte values lie below comm_no_byte, 0xFF included, so one comparison tells data from
        // "nothing there".
        if (r < comm_no_byte) {
            out.push_back(static_cast<char>(r));
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    return out;
}

// Runs the action with the console captured and returns what it printed. The tests of failed opens
// use it to show that the port itself stays silent.
std::string CaptureOutput(const std::function<void()>& action)
{
    ConsoleCapture console;
    action();
    return console.Stop();
}

// Name and speed are set but the port is left closed, so a test can still change the settings or
// the state of the terminal before it calls Open.
class SerialPortOnPty : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(pty.Ok());
        port.SetBaudRate(115200);
        port.SetPortName(pty.SlavePath().c_str());
    }
    PtyPair pty;
    SerialPort port;
};

TEST_F(SerialPortOnPty, OpensInRawModeWhateverStateTheDeviceWasLeftIn)
{
    // Puts the terminal into line mode first, so that raw mode can come from nothing but Open.
    ASSERT_TRUE(pty.SetSlaveCooked());
    ASSERT_TRUE(port.Open().IsOk());

    // No line editing, no CR translation, no signals: every byte arrives as
    // it is, without waiting for a line end; nothing is echoed.
    const std::string bytes("ab\r\x7f\x03\x11\xff", 7);
    // A terminal in line mode would act on these instead of passing them on: 0x7F erases, 0x03
    // interrupts, 0x11 is flow control, and CR may become LF. There is no line end either, so line
    // mode would hold the bytes back.
    ASSERT_TRUE(pty.Write(bytes));
    EXPECT_EQ(ReadBytes(port, bytes.size()), bytes);
    EXPECT_EQ(port.ReadByte(), comm_no_byte);
    EXPECT_EQ(pty.ReadFor(50), "");

    termios t{};
    ASSERT_TRUE(pty.SlaveSettings(t));
    EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG), 0u);
    EXPECT_EQ(cfgetispeed(&t), B115200);
}

TEST_F(SerialPortOnPty, AppliesSpeedAndStopBits)
{
    // Replaces the speed set by the fixture; the settings take effect at Open, which comes after
    // them.
    port.SetBaudRate(2400);
    port.SetStopBits(2);
    port.SetParity(2);
    ASSERT_TRUE(port.Open().IsOk());  // a pseudo-terminal drops the parity; that is no failure
    termios t{};
    ASSERT_TRUE(pty.SlaveSettings(t));
    EXPECT_EQ(cfgetospeed(&t), B2400);
    EXPECT_NE(t.c_cflag & CSTOPB, 0u);
    EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
}

TEST_F(SerialPortOnPty, MoreThanABufferfulArrivesInTwoRefills)
{
    ASSERT_TRUE(port.Open().IsOk());
    std::string bytes;
    // 150 different values, so a lost, doubled or swapped byte at the seam between the refills is
    // noticed.
    for (int i = 0; i < 150; ++i) {
        bytes.push_back(static_cast<char>(i));
    }
    ASSERT_TRUE(pty.Write(bytes));
    // All 150 bytes must be waiting before the first read. Otherwise the first refill could find
    // fewer than 100, and the count of 50 left over would not hold.
    ASSERT_TRUE(pty.WaitForSlaveWaiting(150, 2000));

    EXPECT_EQ(port.ReadByte(), 0);
    // One refill took 100 bytes; the other 50 still wait in the system.
    EXPECT_EQ(pty.SlaveWaiting(), 50);
    std::string rest = ReadBytes(port, 149);
    EXPECT_EQ(rest, bytes.substr(1));
    EXPECT_EQ(pty.SlaveWaiting(), 0);
}

TEST_F(SerialPortOnPty, ClosedPortDeliversWhatIsBufferedThenNothing)
{
    ASSERT_TRUE(port.Open().IsOk());
    ASSERT_TRUE(pty.Write("xyz"));
    ASSERT_TRUE(pty.WaitForSlaveWaiting(3, 2000));
    // This read moves all three bytes into the port's buffer, which is why 'y' and 'z' can still
    // be read after Close.
    EXPECT_EQ(port.ReadByte(), 'x');
    port.Close();
    EXPECT_FALSE(port.IsOpen());
    EXPECT_EQ(port.ReadByte(), 'y');
    EXPECT_EQ(port.ReadByte(), 'z');
    EXPECT_EQ(port.ReadByte(), comm_no_byte);
}

TEST_F(SerialPortOnPty, WritesBytesUnchanged)
{
    ASSERT_TRUE(pty.SetSlaveCooked());
    ASSERT_TRUE(port.Open().IsOk());
    // The length is given by hand: 13 characters, CR, LF, 'z' and 0x07 make 17. With output
    // processing left on, the LF would go out as CR LF and the comparison would fail.
    const std::string bytes("t1234AABBCCDD\r\nz\x07", 17);
    EXPECT_TRUE(port.Write(bytes.data(), static_cast<int>(bytes.size())));
    EXPECT_EQ(pty.ReadCount(bytes.size(), 2000), bytes);
    EXPECT_EQ(pty.ReadFor(30), "");
}

TEST_F(SerialPortOnPty, WriteRefusesEmptyInputAndClosedPort)
{
    EXPECT_FALSE(port.Write("a", 1));  // not open yet
    ASSERT_TRUE(port.Open().IsOk());
    EXPECT_FALSE(port.Write("a", 0));
    EXPECT_FALSE(port.Write(nullptr, 1));
    EXPECT_EQ(pty.ReadFor(30), "");
}

TEST_F(SerialPortOnPty, ReopenDropsBufferedBytes)
{
    ASSERT_TRUE(port.Open().IsOk());
    ASSERT_TRUE(pty.Write("old"));
    ASSERT_TRUE(pty.WaitForSlaveWaiting(3, 2000));
    // Leaves "ld" in the buffer. The second Open, on a port that is still open, must throw these
    // two away, or they would come before "new".
    EXPECT_EQ(port.ReadByte(), 'o');
    ASSERT_TRUE(port.Open().IsOk());
    EXPECT_EQ(port.ReadByte(), comm_no_byte);
    ASSERT_TRUE(pty.Write("new"));
    EXPECT_EQ(ReadBytes(port, 3), "new");
}

// The port prints nothing of a failed open: the text it answers is the line
// the caller prints, the system's text for the error.
TEST(SerialPort, OpenOfAMissingDeviceReportsTheSystemText)
{
    SerialPort port;
    port.SetPortName("/dev/no-such-serial-port");
    // Starts as success, so a failure seen below must come from Open.
    Status opened = Status::Ok();
    std::string out = CaptureOutput([&] { opened = port.Open(); });
    EXPECT_FALSE(opened.IsOk());
    EXPECT_FALSE(port.IsOpen());
    EXPECT_EQ(opened.Text() + "\n", "No such file or directory\n");
    EXPECT_EQ(out, "");
}

TEST(SerialPort, ADeviceThatRefusesLineSettingsIsClosedAgain)
{
    // /dev/null can be opened but is no terminal, so the failure comes at the line settings, after
    // the device is already open. The port must then give it up and report IsOpen as false.
    SerialPort port;
    port.SetPortName("/dev/null");
    Status opened = Status::Ok();
    std::string out = CaptureOutput([&] { opened = port.Open(); });
    EXPECT_FALSE(opened.IsOk());
    EXPECT_FALSE(port.IsOpen());
    EXPECT_EQ(opened.Text() + "\n", "Inappropriate ioctl for device\n");
    EXPECT_EQ(out, "");
}

TEST(SerialPort, ASpeedTheSystemCannotSetFailsTheOpen)
{
    // A working terminal, so that the speed is the one thing wrong: 12345 is not among the
    // standard rates.
    PtyPair pty;
    ASSERT_TRUE(pty.Ok());
    SerialPort port;
    port.SetBaudRate(12345);
    port.SetPortName(pty.SlavePath().c_str());
    Status opened = Status::Ok();
    std::string out = CaptureOutput([&] { opened = port.Open(); });
    EXPECT_FALSE(opened.IsOk());
    EXPECT_EQ(opened.Text() + "\n", "Invalid argument\n");
    EXPECT_EQ(out, "");
}

// Here the failure carries an empty text, unlike the failures above, which carry the system's
// words.
TEST(SerialPort, NoNameAndNoNumberOpensNothing)
{
    SerialPort port;
    Status opened = Status::Ok();
    std::string out = CaptureOutput([&] { opened = port.Open(); });
    EXPECT_FALSE(opened.IsOk());
    EXPECT_EQ(opened.Text(), "");
    EXPECT_EQ(out, "");
}

TEST(SerialPort, PortNumbersOutsideTheRangeAreIgnored)
{
    // 7 serves as the known value: 16 and -1 must leave it in place, while 0 is accepted and
    // replaces it.
    SerialPort port;
    port.SetPortNumber(7);
    port.SetPortNumber(16);
    EXPECT_EQ(port.PortNumber(), 7);
    port.SetPortNumber(-1);
    EXPECT_EQ(port.PortNumber(), 7);
    port.SetPortNumber(0);
    EXPECT_EQ(port.PortNumber(), 0);
}

TEST(SerialPort, PortNamesThatDoNotFitAreIgnored)
{
    SerialPort port;
    port.SetPortName("/dev/ttyUSB0");
    // As many characters as portNameSize leave no room for the terminating zero. Such a name is
    // dropped whole, not cut short, and the earlier one stays; null, in contrast, clears the name.
    port.SetPortName(std::string(SerialPort::portNameSize, 'x').c_str());
    EXPECT_STREQ(port.PortName(), "/dev/ttyUSB0");
    port.SetPortName(nullptr);
    EXPECT_STREQ(port.PortName(), "");
}

struct PathCase {
    const char* name;
    int number;
    const char* path;  // nullptr: nothing to open
};

class SerialDevicePathTest : public testing::TestWithParam<PathCase> {};

TEST_P(SerialDevicePathTest, MapsNamesAndNumbersOntoDeviceFiles)
{
    const PathCase& c = GetParam();
    char path[160];
    bool found = SerialDevicePath(c.name, c.number, path, sizeof path);
    // When nothing can be opened, the buffer must still hold an empty string and not be left
    // unwritten.
    if (c.path == nullptr) {
        EXPECT_FALSE(found);
        EXPECT_STREQ(path, "");
    } else {
        EXPECT_TRUE(found);
        EXPECT_STREQ(path, c.path);
    }
}

// A name that is not empty wins over the number: "COM3" with 0 gives /dev/ttyS2, and "ttyUSB0"
// with 4 stays as it is. com1 to com15 in any case map to ttyS with the number less one; com0 and
// com16 are outside that range and pass unchanged. The number counts when the name is empty or
// null: 4 gives /dev/ttyS3.
INSTANTIATE_TEST_SUITE_P(Names, SerialDevicePathTest,
                         testing::Values(PathCase{"com1", 1, "/dev/ttyS0"}, PathCase{"COM3", 0, "/dev/ttyS2"},
                                         PathCase{"Com15", 15, "/dev/ttyS14"}, PathCase{"com16", 0, "com16"},
                                         PathCase{"com0", 0, "com0"}, PathCase{"comserver:5524", 0, "comserver:5524"},
                                         PathCase{"/dev/pts/3", 0, "/dev/pts/3"},
                                         PathCase{"/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0", 0,
                                                  "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0"},
                                         PathCase{"ttyUSB0", 4, "ttyUSB0"}, PathCase{"", 4, "/dev/ttyS3"},
                                         PathCase{nullptr, 1, "/dev/ttyS0"}, PathCase{"", 0, nullptr},
                                         PathCase{nullptr, 0, nullptr}));

TEST(ReportSystemError, PrintsTheSystemTextOrTheCode)
{
    // 2 is ENOENT and has a system text; 99999 has none, so the number itself is printed.
    EXPECT_EQ(CaptureOutput([] { ReportSystemError(2); }), "No such file or directory\n");
    EXPECT_EQ(CaptureOutput([] { ReportSystemError(99999); }), "GetLastError: 99999\n");
}

}  // namespace
