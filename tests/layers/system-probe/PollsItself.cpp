// Only for the layer check's own test: a source above platform/ that polls
// by itself, which the check must refuse.
#include <poll.h>

int PollsItself(pollfd* set)
{
    return poll(set, 1, 0);
}
