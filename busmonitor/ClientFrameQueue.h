#pragma once
// One client's share of the bus: the frames the tap saw that the client has
// not taken yet, at most a fixed number. When it is full, further frames are
// dropped and counted; the drops of one episode (from the first drop until
// the client has taken everything again, or leaves) are told once, as one
// console warning with their count. The monitor port and the HTTP frame
// stream keep one for each client.
//
// The queue itself takes no lock: its owner guards it, since the tap's
// thread offers and the client's thread takes.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "can/BusTap.h"
#include "can/CanFrame.h"

struct TappedFrame {
    CanFrame frame;
    WallTime when;
    uint64_t sequence = 0;  // the tap's count of frames, 1 for the first
};

class ClientFrameQueue {
public:
    explicit ClientFrameQueue(size_t capacity) : limit(capacity) {}

    enum class Offered { queued, queuedIntoEmpty, dropped };
    Offered Offer(const TappedFrame& frame);
    // Moves at most count frames, oldest first, to the end of out. Returns
    // the drops of an episode that ended with it (the queue is empty again),
    // otherwise 0.
    uint64_t Take(size_t count, std::vector<TappedFrame>& out);
    // Ends the episode under way (the client leaves); returns its drops.
    uint64_t EndEpisode();

    bool Empty() const { return frames.empty(); }
    size_t Size() const { return frames.size(); }

private:
    size_t limit;
    std::deque<TappedFrame> frames;
    uint64_t dropped = 0;  // in the episode under way
};

// The warning of an ended episode: "KIND client ADDRESS: N frames dropped".
void WarnFramesDropped(const char* kind, const std::string& address, uint64_t dropped);
