#pragma once
// Direct lookup from an Elster element index to its row in ElsterTable.
#include <cstdint>

// Fills the index: for every element index the position of the first table
// row that carries it, -1 where no row does. Runs once before main; calling it
// again rebuilds the same index (but is not safe while other threads read).
void BuildElementIndex();

// Position (0..ElsterTableSize-1) of the first row with this index, or -1.
int ElementRow(uint16_t index);
