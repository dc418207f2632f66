/*
 * Checks how a device text typed by the user is turned into a driver. ClassifyDevice is tried on
 * its own with a table of texts, then SelectDeviceKind, which also weighs the kind already chosen,
 * and last CreateDriver, which turns the resulting kind into an object. The path cases at the end
 * need a real character device, so they use a pseudo-terminal and a folder of symlinks; the other
 * tests touch no device.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "drivers/DeviceSelection.h"
#include "drivers/AsciiCanDriver.h"
#include "drivers/SerialByteLink.h"
#include "drivers/TcpByteLink.h"
#include "drivers/OpticalDriver.h"
#include "drivers/SocketCanDriver.h"
#include "drivers/Usb2canDriver.h"
#include "support/PtyPair.h"
#include "support/TestFolder.h"

namespace {

struct Classification {
    const char* text;
    bool found;
    DeviceKind kind;
};

// GoogleTest finds this overload through the argument's type and uses it when it prints a
// parameter. Without it a failing case would be shown as the raw bytes of the struct.
void PrintTo(const Classification& c, std::ostream* os)
{
    *os << '"' << c.text << '"';
}

class ClassifyDeviceTest : public testing::TestWithParam<Classification> {};

TEST_P(ClassifyDeviceTest, PrefixSelectsDriverKind)
{
    const Classification& c = GetParam();
    // Starts as dk_unknown, so a text that is not found must leave or set exactly that: a false
    // answer together with some driver kind fails the case.
    DeviceKind kind = dk_unknown;
    EXPECT_EQ(ClassifyDevice(c.text, kind), c.found);
    EXPECT_EQ(kind, c.found ? c.kind : dk_unknown);
}

INSTANTIATE_TEST_SUITE_P(
    DeviceTexts, ClassifyDeviceTest,
    testing::Values(Classification{"COM1", true, dk_serial_adapter}, Classification{"com3", true, dk_serial_adapter},
                    Classification{"Com12", true, dk_serial_adapter},
                    // The prefix wins over a text that also looks like host:port.
                    Classification{"comserver:5524", true, dk_serial_adapter},
                    Classification{"/dev/ttyUSB0", true, dk_serial_adapter},
                    Classification{"ED012345", true, dk_usb_adapter}, Classification{"ed0abc", true, dk_usb_adapter},
                    // Three characters or fewer never qualify.
                    Classification{"com", false, dk_unknown}, Classification{"ED0", false, dk_unknown},
                    Classification{"192.168.1.20:5524", false, dk_unknown},
                    Classification{"localhost", false, dk_unknown}, Classification{"", false, dk_unknown},
                    Classification{"dev/ttyS0", false, dk_unknown}, Classification{"cim1", false, dk_unknown},
                    // Kernel CAN interfaces: a fixed prefix and a decimal number, or any name after "socketcan:".
                    Classification{"can0", true, dk_socketcan}, Classification{"can12", true, dk_socketcan},
                    Classification{"vcan0", true, dk_socketcan}, Classification{"slcan3", true, dk_socketcan},
                    Classification{"socketcan:hat-bus", true, dk_socketcan}, Classification{"can", false, dk_unknown},
                    Classification{"can0x", false, dk_unknown}, Classification{"CAN0", false, dk_unknown},
                    Classification{"vcan", false, dk_unknown}, Classification{"slcanA", false, dk_unknown},
                    Classification{"mycan0", false, dk_unknown}),
    [](const testing::TestParamInfo<Classification>& param) {
        // Test names may hold letters, digits and underscores and must not be empty.
        // "/dev/ttyUSB0" becomes "_dev_ttyUSB0", and the empty text gets the name "empty". Two
        // texts that differ in punctuation alone would collide here, so a new row must still give
        // a name of its own.
        std::string name;
        for (const char* p = param.param.text; *p; ++p)
            name += isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
        return name.empty() ? std::string("empty") : name;
    });

TEST(ClassifyDevice, MissingTextSelectsNothing)
{
    DeviceKind kind = dk_unknown;
    EXPECT_FALSE(ClassifyDevice(nullptr, kind));
}

// The rows fix the order of the rules. A preset dk_optical stays whatever the text; otherwise a
// known prefix decides; otherwise a text that works as a host gives dk_tcp_adapter. When nothing
// fits, the current kind comes back: "not a device!" gives dk_serial_adapter if that was passed
// in.
TEST(SelectDeviceKind, PresetOpticalStaysThenPrefixThenHost)
{
    struct Case {
        const char* text;
        DeviceKind current, selected;
    } cases[] = {
        {"com1", dk_unknown, dk_serial_adapter},
        {"/dev/ttyACM0", dk_unknown, dk_serial_adapter},
        {"ED012345", dk_unknown, dk_usb_adapter},
        {"192.168.1.20:23", dk_unknown, dk_tcp_adapter},
        // Never looked up as a host name, whatever the resolver knows.
        {"can0", dk_unknown, dk_socketcan},
        {"socketcan:localhost", dk_unknown, dk_socketcan},
        {"can0", dk_optical, dk_optical},
        {"com1", dk_optical, dk_optical},  // the optical interface whatever the text
        {"192.168.1.20", dk_optical, dk_optical},
        {"not a device!", dk_unknown, dk_unknown},
        {"not a device!", dk_serial_adapter, dk_serial_adapter},
        {nullptr, dk_unknown, dk_unknown},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text == nullptr ? "(null)" : c.text);
        EXPECT_EQ(SelectDeviceKind(c.text, c.current), c.selected);
    }
}

TEST(CreateDriver, EachKindMakesItsDriverClass)
{
    auto serial = CreateDriver(dk_serial_adapter);
    auto tcp = CreateDriver(dk_tcp_adapter);
    auto optical = CreateDriver(dk_optical);
    auto usb = CreateDriver(dk_usb_adapter);
    auto socketcan = CreateDriver(dk_socketcan);
    // The serial and the TCP kind share the class AsciiCanDriver and differ in the link inside it,
    // so the type of the link has to be checked as well.
    auto* serialAscii = dynamic_cast<AsciiCanDriver*>(serial.get());
    auto* tcpAscii = dynamic_cast<AsciiCanDriver*>(tcp.get());
    // Fatal checks, because the two pointers are dereferenced just below.
    ASSERT_NE(serialAscii, nullptr);
    ASSERT_NE(tcpAscii, nullptr);
    EXPECT_NE(dynamic_cast<SerialByteLink*>(&serialAscii->Link()), nullptr);
    EXPECT_NE(dynamic_cast<TcpByteLink*>(&tcpAscii->Link()), nullptr);
    EXPECT_NE(dynamic_cast<OpticalDriver*>(optical.get()), nullptr);
    EXPECT_NE(dynamic_cast<Usb2canDriver*>(usb.get()), nullptr);
    EXPECT_NE(dynamic_cast<SocketCanDriver*>(socketcan.get()), nullptr);
}

TEST(CreateDriver, UnknownKindMakesNone)
{
    EXPECT_EQ(CreateDriver(dk_unknown), nullptr);
    // Numbers forced into the enum must end in a null pointer too, not in some default driver.
    EXPECT_EQ(CreateDriver(static_cast<DeviceKind>(0)), nullptr);
    EXPECT_EQ(CreateDriver(static_cast<DeviceKind>(7)), nullptr);
}

}  // namespace

// A path outside /dev counts as a serial port only where it leads to a
// character device: a symlink of the user's naming to the port.
TEST(ClassifyDevice, AbsolutePathsThatLeadToACharacterDeviceAreSerialPorts)
{
    // The slave side of a pseudo-terminal is a character device, so the test needs no serial
    // hardware.
    PtyPair pty;
    ASSERT_TRUE(pty.Ok());
    std::filesystem::path folder = FreshTestFolder("drivers_files");
    std::filesystem::create_symlink(pty.SlavePath(), folder / "port");
    // The stream is a temporary: it is closed at the end of this statement, and the file is
    // complete before it is classified.
    std::ofstream(folder / "plain") << "not a device";
    std::filesystem::create_symlink(folder / "plain", folder / "to-plain");
    // A symlink may be made without its target. Following this one fails, which must count as "no
    // serial port" and not as an error.
    std::filesystem::create_symlink(folder / "missing", folder / "dangling");
    struct Case {
        std::string path;
        bool serial;
    } cases[] = {
        {(folder / "port").string(), true},
        {(folder / "plain").string(), false},
        {(folder / "to-plain").string(), false},
        {(folder / "dangling").string(), false},
        {folder.string(), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        DeviceKind kind = dk_unknown;
        EXPECT_EQ(ClassifyDevice(c.path.c_str(), kind), c.serial);
        EXPECT_EQ(kind, c.serial ? dk_serial_adapter : dk_unknown);
    }
    // Removes the links themselves and not what they point to, so the pseudo-terminal is
    // untouched.
    std::filesystem::remove_all(folder);
}
