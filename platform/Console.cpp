#include "platform/Console.h"

#include <cstdio>

void PrepareConsole()
{
    // Must run before the first output: setvbuf is only valid on a stream
    // that has not been written to yet.
    setvbuf(stdout, nullptr, _IOLBF, BUFSIZ);
}
