#include "dictionary/ValueTypeNames.h"

#include <gtest/gtest.h>

#include <string>

#include "dictionary/ElsterEntry.h"

namespace {

TEST(ValueTypeNames, EveryTypeByItsCodeNameWithoutEt)
{
    struct Case {
        uint8_t type;
        const char* name;
    } cases[] = {
        {et_default, "default"},
        {et_dec_val, "dec_val"},
        {et_cent_val, "cent_val"},
        {et_mil_val, "mil_val"},
        {et_byte, "byte"},
        {et_on_off, "on_off"},
        {et_on_off_high, "on_off_high"},
        {et_double_val, "double_val"},
        {et_triple_val, "triple_val"},
        {et_little_endian, "little_endian"},
        {et_mode, "mode"},
        {et_zeit, "zeit"},
        {et_datum, "datum"},
        {et_time_domain, "time_domain"},
        {et_dev_nr, "dev_nr"},
        {et_err_nr, "err_nr"},
        {et_version, "version"},
        // Codes without a type of their own show as et_default does.
        {17, "default"},
        {128, "default"},
        {255, "default"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.type));
        EXPECT_STREQ(ValueTypeName(c.type), c.name);
    }
}

}  // namespace
