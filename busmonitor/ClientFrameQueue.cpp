#include "busmonitor/ClientFrameQueue.h"

#include <algorithm>

#include "platform/Console.h"

ClientFrameQueue::Offered ClientFrameQueue::Offer(const TappedFrame& frame)
{
    if (frames.size() >= limit) {
        ++dropped;
        return Offered::dropped;
    }
    const bool wasEmpty = frames.empty();
    frames.push_back(frame);
    return wasEmpty ? Offered::queuedIntoEmpty : Offered::queued;
}

uint64_t ClientFrameQueue::Take(size_t count, std::vector<TappedFrame>& out)
{
    const size_t taken = std::min(count, frames.size());
    const auto end = frames.begin() + static_cast<std::ptrdiff_t>(taken);
    out.insert(out.end(), frames.begin(), end);
    frames.erase(frames.begin(), end);
    if (!frames.empty())
        return 0;
    // The client has caught up: the episode of drops is over.
    return EndEpisode();
}

uint64_t ClientFrameQueue::EndEpisode()
{
    const uint64_t ended = dropped;
    dropped = 0;
    return ended;
}

void WarnFramesDropped(const char* kind, const std::string& address, uint64_t dropped)
{
    ConsolePrint(Priority::warning, "%s client %s: %llu frames dropped\n", kind, address.c_str(),
                 static_cast<unsigned long long>(dropped));
}
