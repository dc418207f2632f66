#pragma once
// One row of the element table: an Elster element index with its name and
// the value type by which its 16-bit value is shown.
#include <cstdint>

// Value type codes (the `type` field of a row). Codes 17..255 show as et_default.
enum ElsterType : uint8_t {
    et_default = 0,        // signed value
    et_dec_val = 1,        // signed value / 10, one decimal
    et_cent_val = 2,       // signed value / 100, two decimals
    et_mil_val = 3,        // signed value / 1000, three decimals
    et_byte = 4,           // low byte as signed 8-bit
    et_on_off = 5,         // 1 on, 0 off
    et_on_off_high = 6,    // 0x0100 on, 0 off
    et_double_val = 7,     // shown as et_default
    et_triple_val = 8,     // shown as et_default
    et_little_endian = 9,  // bytes exchanged, unsigned
    et_mode = 10,          // operating mode in the high byte
    et_zeit = 11,          // time of day hh:mm, minutes in the high byte
    et_datum = 12,         // date dd.mm., day in the high byte
    et_time_domain = 13,   // window of quarter hours hh:mm-hh:mm
    et_dev_nr = 14,        // device number, shown 1-based
    et_err_nr = 15,        // error number with text
    et_version = 16,       // version major-minor
};

struct ElsterEntry {
    const char* name;  // letters, digits and underscores, at most 44 characters
    uint16_t index;    // Elster element index
    uint8_t type;      // ElsterType code
};
