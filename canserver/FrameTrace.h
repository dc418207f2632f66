#pragma once
// The trace line of a frame on the console, with an optional text before it
// on the same line; the whole line goes out in one piece.
#include "can/CanFrame.h"
#include "platform/Console.h"

void PrintTraceLine(const CanFrame& frame, Priority priority = Priority::trace, const char* before = "");
