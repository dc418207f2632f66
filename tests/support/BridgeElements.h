#pragma once
// The [[element]] tables of the bridge's configuration that its tests,
// benchmarks and fuzz targets use again and again, each read every
// `interval` seconds. Tables are joined by a blank line.
#include <string>

// 0x180's outside temperature, read only; extra lines go into its table.
inline std::string OutsideTemperatureElement(int interval, const std::string& extra = "")
{
    return "[[element]]\ncontroller = 0x180\nelement = \"AUSSENTEMP\"\ninterval = " + std::to_string(interval) + "\n" +
           extra;
}

// 0x180's boiler set temperature, writable from 20 to 60 in steps of 0.5.
inline std::string BoilerSetTemperatureElement(int interval)
{
    return "[[element]]\ncontroller = 0x180\nelement = \"KESSELSOLLTEMP\"\ninterval = " + std::to_string(interval) +
           "\nwritable = true\nmin = 20\nmax = 60\nstep = 0.5\n";
}

// 0x500's program switch, a writable mode.
inline std::string ProgramSwitchElement(int interval)
{
    return "[[element]]\ncontroller = 0x500\nelement = \"PROGRAMMSCHALTER\"\ninterval = " + std::to_string(interval) +
           "\nwritable = true\n";
}

// A read-only temperature, a writable number and a writable mode on two
// controllers.
inline std::string SampleElements(int interval)
{
    return OutsideTemperatureElement(interval) + "\n" + BoilerSetTemperatureElement(interval) + "\n" +
           ProgramSwitchElement(interval);
}
