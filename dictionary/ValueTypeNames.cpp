#include "dictionary/ValueTypeNames.h"

#include "dictionary/ElsterEntry.h"

namespace {

// In the order of the codes, from et_default to et_version.
const char* const typeNames[] = {"default",     "dec_val",     "cent_val",   "mil_val",       "byte",   "on_off",
                                 "on_off_high", "double_val",  "triple_val", "little_endian", "mode",   "zeit",
                                 "datum",       "time_domain", "dev_nr",     "err_nr",        "version"};
static_assert(sizeof typeNames / sizeof typeNames[0] == et_version + 1, "one name for every value type");

}  // namespace

const char* ValueTypeName(uint8_t type)
{
    return type < sizeof typeNames / sizeof typeNames[0] ? typeNames[type] : typeNames[et_default];
}
