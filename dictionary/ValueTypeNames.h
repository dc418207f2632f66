#pragma once
// The names of the value types, as the element table's listings show them:
// the ElsterType code without its "et_" ("dec_val", "zeit").
#include <cstdint>

// The name of a value type code; codes without a type of their own (17 and
// above) show as et_default does, so they are named "default".
const char* ValueTypeName(uint8_t type);
