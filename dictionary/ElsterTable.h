#pragma once
// The element table: every known Elster element with name and value type.
// Constant data; where two rows carry the same index the earlier one counts.
#include "dictionary/ElsterEntry.h"

constexpr int ElsterTableSize = 3611;
constexpr int ElsterNameMaxLength = 44;

extern const ElsterEntry ElsterTable[];
