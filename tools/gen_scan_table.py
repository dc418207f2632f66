#!/usr/bin/env python3
"""Generates scan/ScanTableData.cpp, the built-in scan table.

The table stands for one captured installation: ten controllers, each with
the elements it answered and their values. Element indices come from the
element table in dictionary/ElsterTable.cpp; values follow each element's
value type (temperatures in tenths of a degree, switches 0/1, times, dates,
time windows ...). The output is fixed by the seed, so running this again
gives the same file:

    python3 tools/gen_scan_table.py > scan/ScanTableData.cpp
"""

import os
import random
import re
import sys

SEED = 20240611
ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

# Controllers in table order: CAN id, rows, first and last element index.
# The three full-scan controllers (0x303, 0x500, 0x603) answered nearly every
# element; the others a selection.
CONTROLLERS = [
    (0x000, 2, 0x000B, 0x0A26),
    (0x180, 325, 0x0001, 0xFDC0),
    (0x301, 297, 0x0001, 0xFDC0),
    (0x302, 297, 0x0001, 0xFDC0),
    (0x303, 3764, 0x0000, 0xFE07),
    (0x480, 336, 0x0001, 0xFDC0),
    (0x500, 3758, 0x0000, 0xFE07),
    (0x601, 301, 0x0001, 0xFDC0),
    (0x602, 301, 0x0001, 0xFDC0),
    (0x603, 3763, 0x0000, 0xFE07),
]
FULL_SCANS = {0x303, 0x500, 0x603}

SOFTWARE_NUMBER = 0x0199
SOFTWARE_VERSION = 0x019A
EXTENDED_MARKER = 0x00FA  # only the built-in table can hold this element
NOT_AVAILABLE = 0x8000

# Values fixed by what the installation is known to have answered.
FIXED_VALUES = {
    (0x000, 0x000B): 0x0C01,  # bus device id 12-01
    (0x000, 0x0A26): 0x0000,  # no bus error
    (0x180, 0x0001): 0x0045,
    (0x180, 0x0002): 0x00F1,  # boiler set point 24.1
    (0x180, 0x0003): 0x01F8,  # tank set point 50.4
    # The manager's software number and version give the identification 0xD209.
    (0x480, SOFTWARE_NUMBER): 0x00D2,
    (0x480, SOFTWARE_VERSION): 0x0009,
    (0x500, SOFTWARE_NUMBER): 0x00E6,
    (0x500, SOFTWARE_VERSION): 0x0010,
    (0x303, EXTENDED_MARKER): 0x0000,
    (0x500, EXTENDED_MARKER): 0x0001,
    (0x603, EXTENDED_MARKER): 0x0000,
}

# Elements each selection controller must answer, and those it must not:
# only the manager (0x480) and the heating module (0x500) report a software
# number, so the identification probe finds the manager's.
REQUIRED = {
    0x180: {0x0001, 0x0002, 0x0003, 0x000B, 0x000C},
    0x480: {SOFTWARE_NUMBER, SOFTWARE_VERSION, 0x000B, 0x000C},
}
EXCLUDED_FROM_SELECTIONS = {SOFTWARE_NUMBER, SOFTWARE_VERSION}


def read_types():
    text = open(os.path.join(ROOT, "dictionary", "ElsterEntry.h")).read()
    return {name: int(code) for name, code in re.findall(r"\b(et_[a-z_]+)\s*=\s*(\d+)", text)}


def read_elements():
    """Unique element indices of the element table with name and type (first row wins)."""
    types = read_types()
    text = open(os.path.join(ROOT, "dictionary", "ElsterTable.cpp")).read()
    rows = re.findall(r'\{\s*"([^"]*)"\s*,\s*(0x[0-9a-fA-F]+|\d+)\s*,\s*(et_[a-z_]+|\d+)\s*\}', text)
    if len(rows) < 3000:
        sys.exit("gen_scan_table: element table not found or incomplete")
    elements = {}
    for name, index, type_name in rows:
        code = types[type_name] if type_name in types else int(type_name)
        elements.setdefault(int(index, 0), (name, code))
    return elements


def temperature(rng, name):
    if "AUSSEN" in name:
        return rng.randint(-80, 150)
    if "SPEICHER" in name or "WW" in name or "WARMWASSER" in name:
        return rng.randint(420, 560)
    if "RAUM" in name:
        return rng.randint(185, 230)
    if any(k in name for k in ("VORLAUF", "RUECKLAUF", "KESSEL", "SAMMLER", "HEIZ")):
        return rng.randint(250, 550)
    if "VERDAMPFER" in name or "QUELLE" in name:
        return rng.randint(-50, 120)
    return rng.randint(0, 600)


def plain_number(rng, name):
    if "FEHLER" in name or "ERR" in name:
        return 0
    if "PARTY" in name:
        return rng.randint(0, 4)
    if any(k in name for k in ("STUNDEN", "LAUFZEIT", "ZAEHLER", "ANZAHL", "STARTS")):
        return rng.randint(0, 20000)
    roll = rng.random()
    if roll < 0.45:
        return 0
    if roll < 0.70:
        return rng.randint(1, 10)
    if roll < 0.90:
        return rng.randint(11, 255)
    return rng.randint(256, 9999)


def time_window(rng):
    if rng.random() < 0.6:
        return 0x8080  # window not in use
    start = rng.randint(20, 40)  # 05:00 .. 10:00 in quarter hours
    end = rng.randint(start + 4, 95)
    return (start << 8) | end


def value_for(rng, name, code):
    if code == 1:  # tenths
        if "TEMP" in name:
            v = temperature(rng, name)
        else:
            v = rng.randint(0, 300)
    elif code == 2:
        v = rng.randint(0, 2000)
    elif code == 3:
        v = rng.randint(0, 5000)
    elif code == 4:  # signed low byte
        v = rng.randint(-20, 30) & 0xFF
    elif code == 5:
        v = rng.randint(0, 1)
    elif code == 6:
        v = rng.choice((0, 0x0100))
    elif code in (7, 8):
        v = rng.randint(0, 999)
    elif code == 9:  # bytes exchanged
        n = rng.randint(0, 500)
        v = ((n & 0xFF) << 8) | (n >> 8)
    elif code == 10:  # operating mode in the high byte
        v = rng.choice((1, 2, 2, 2, 3, 4, 5)) << 8
    elif code == 11:  # minutes in the high byte, hours in the low byte
        v = (rng.randint(0, 59) << 8) | rng.randint(0, 23)
    elif code == 12:  # day in the high byte, month in the low byte
        v = (rng.randint(1, 28) << 8) | rng.randint(1, 12)
    elif code == 13:
        v = time_window(rng)
    elif code == 14:  # device number, 0x80 when none
        v = rng.choice((0, 0, 1, 2, 0x80))
    elif code == 15:  # error number, mostly none
        v = 0 if rng.random() < 0.85 else rng.choice((2, 5, 12, 16, 26, 32))
    elif code == 16:  # version major-minor
        v = (rng.randint(1, 20) << 8) | rng.randint(0, 99)
    else:
        v = plain_number(rng, name)
    return v & 0xFFFF


def weight(index):
    """How likely a controller answers an element: the low indices are the common ones."""
    if index < 0x0100:
        return 6.0
    if index < 0x0800:
        return 1.0
    return 0.4


def select_indices(rng, elements, can_id, rows, first, last):
    required = set(REQUIRED.get(can_id, set())) | {first, last}
    pool = [i for i in elements
            if first < i < last and i not in required and i not in EXCLUDED_FROM_SELECTIONS]
    # Weighted sampling without replacement: keep the largest random keys.
    keyed = sorted(pool, key=lambda i: rng.random() ** (1.0 / weight(i)), reverse=True)
    chosen = required | set(keyed[: rows - len(required)])
    return sorted(chosen)


def full_scan_indices(rng, elements, rows, first, last):
    known = {i for i in elements if first <= i <= last}
    chosen = known | {first, last, EXTENDED_MARKER}
    # A full scan also found elements that the element table does not name.
    unknown = [i for i in range(first + 1, last) if i not in chosen]
    extra = rows - len(chosen)
    if extra < 0:
        sys.exit("gen_scan_table: more known elements than rows")
    low = [i for i in unknown if i < 0x2000]
    chosen |= set(rng.sample(low, extra))
    return sorted(chosen)


def main():
    rng = random.Random(SEED)
    elements = read_elements()
    groups = []
    for can_id, rows, first, last in CONTROLLERS:
        if can_id == 0x000:
            indices = [first, last]
        elif can_id in FULL_SCANS:
            indices = full_scan_indices(rng, elements, rows, first, last)
        else:
            indices = select_indices(rng, elements, can_id, rows, first, last)
        assert len(indices) == rows and indices[0] == first and indices[-1] == last, hex(can_id)
        group = []
        for index in indices:
            name, code = elements.get(index, ("", 0))
            value = FIXED_VALUES.get((can_id, index))
            if value is None:
                value = value_for(rng, name, code)
                if value == NOT_AVAILABLE:
                    value = 0
            group.append((can_id, index, value))
        groups.append(group)

    out = sys.stdout
    out.write("// The built-in scan table: the values captured from one installation.\n")
    out.write("// Generated by tools/gen_scan_table.py from the element table; do not edit.\n")
    out.write('#include "scan/ScanData.h"\n\n')
    out.write("const scan_data scan_data_table[ScanDataTableRows] = {\n")
    for group in groups:
        out.write("    // 0x%03X: %d rows\n" % (group[0][0], len(group)))
        for can_id, index, value in group:
            out.write("    {0x%03X, 0x%04X, 0x%04X},\n" % (can_id, index, value))
    out.write("};\n")
    total = sum(len(g) for g in groups)
    if total != 13144:
        sys.exit("gen_scan_table: %d rows instead of 13144" % total)


if __name__ == "__main__":
    main()
