#pragma once
// The bus as a stream of Server-Sent Events (GET /api/v1/frames): one event
// per frame, in the JSON form of values/FrameJson.h, with the frame's
// sequence number as its id, so that a client that comes back sees the
// frames it missed as a gap in the ids:
//
//   id: 1234
//   data: {"time":"12:00:01.204",...,"value":"5.0"}
//
// A comment line (": keep-alive") opens every stream, so that the client has
// the headers at once, and follows whenever the stream has been quiet for
// keepAlive, so that the server's idle time-out never closes a stream.
//
// As a tap of the bus, FrameSeen queues the frame for every stream (the
// bounded queue of the monitor port, with its drop count and its warning,
// "http client ADDR: N frames dropped") and returns at once. The library's
// thread takes the frames when the connection has room; a stream with
// nothing to send is suspended, so that it costs no wake-up, and resumed by
// the next frame or when its keep-alive is due. A suspended stream notices
// that its client left at the latest with its next keep-alive.
#include <array>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "busmonitor/ClientFrameQueue.h"
#include "can/BusTap.h"
#include "platform/Mutex.h"
#include "platform/StoppableThread.h"

struct MHD_Connection;
struct MHD_Response;

struct FrameStreamSettings {
    size_t queueFrames = 4096;
    std::chrono::milliseconds keepAlive{15000};
    // Told the frames streams missed, as they are dropped, on the thread
    // that saw the frame; must return at once.
    std::function<void(uint64_t)> framesDropped;
};

class FrameStream final : public BusTap {
public:
    explicit FrameStream(FrameStreamSettings settings);
    ~FrameStream() override;
    FrameStream(const FrameStream&) = delete;
    FrameStream& operator=(const FrameStream&) = delete;

    void FrameSeen(const CanFrame& frame, bool sent, WallTime when) override;

    // The response of a new stream for the connection of the peer at
    // address; nullptr once the streams have ended, or without memory. On
    // the library's thread, from a request's handler.
    MHD_Response* Open(MHD_Connection* connection, const std::string& address);
    // Ends every stream and opens no more: before the server stops, which
    // must not find a stream suspended.
    void EndStreams();
    // The streams open now.
    int StreamCount() const;

private:
    struct Stream;
    using Clock = std::chrono::steady_clock;

    static long Read(void* stream, uint64_t position, char* buffer, size_t room);
    static void Free(void* stream);
    // Fills the stream's output with what is queued, or its keep-alive when
    // due; on the library's thread.
    void Fill(Stream& stream);
    // Resumes the suspended streams that have frames or a keep-alive due,
    // or all of them.
    void Resume(bool all);
    void RunKeepAlive();
    // The event of a frame: made once for all streams, which take the same
    // frames in the same order, and kept while a slower stream may still
    // need it (else made again).
    const std::string& EventOf(const TappedFrame& tapped);

    const FrameStreamSettings settings;
    // The library's thread alone: the last events made, by sequence number.
    struct Event {
        uint64_t sequence = 0;  // 0: none yet
        std::string text;
    };
    std::array<Event, 256> events;
    // Taken before lock by whoever resumes a connection, never by the
    // library's thread: once the streams have ended, nobody resumes one
    // whose connection the server's stop may free.
    Mutex resumeLock;
    bool ended GUARDED_BY(resumeLock) = false;
    mutable Mutex lock;
    // The streams and every stream's queue, flags and time of its last bytes.
    std::vector<Stream*> streams GUARDED_BY(lock);
    uint64_t sequence GUARDED_BY(lock) = 0;
    // When the keep-alive thread wakes next; max while it waits for nothing.
    Clock::time_point timerDue GUARDED_BY(lock) = Clock::time_point::max();
    bool stopping GUARDED_BY(lock) = false;
    std::condition_variable changed;
    // Last: stopped and joined before anything it uses goes away.
    StoppableThread keepAliveThread;
};
