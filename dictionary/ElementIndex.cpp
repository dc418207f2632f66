#include "dictionary/ElementIndex.h"

#include "dictionary/ElsterTable.h"

#include <limits>

namespace {

// One entry per possible element index (128 KiB). Written once before main,
// then only read, so any thread may read it without a lock.
int16_t elementIndex[65536];

static_assert(ElsterTableSize - 1 <= std::numeric_limits<int16_t>::max(), "row positions must fit the index entries");

// Builds the index during static initialisation. It lives in this unit on
// purpose: every program that asks ElementRow links this object file, so the
// initialiser cannot be dropped from the static library.
struct ElementIndexBuilder {
    ElementIndexBuilder() { BuildElementIndex(); }
};
const ElementIndexBuilder elementIndexBuilder;

}  // namespace

void BuildElementIndex()
{
    for (int16_t& entry : elementIndex)
        entry = -1;
    for (int row = 0; row < ElsterTableSize; ++row) {
        int16_t& entry = elementIndex[ElsterTable[row].index];
        if (entry == -1)
            entry = static_cast<int16_t>(row);
    }
}

int ElementRow(uint16_t index)
{
    return elementIndex[index];
}
