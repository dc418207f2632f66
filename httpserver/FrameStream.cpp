#include "httpserver/FrameStream.h"

#include <microhttpd.h>

#include <algorithm>
#include <cstring>

#include "values/FrameJson.h"

namespace {

// Frames taken from a queue under one hold of the lock.
constexpr size_t takeBatch = 64;
// The most the library asks of the reader at once.
constexpr size_t blockSize = 8192;
const char keepAliveText[] = ": keep-alive\n\n";

}  // namespace

struct FrameStream::Stream {
    Stream(FrameStream& stream, MHD_Connection* peer, std::string peerAddress, size_t queueFrames)
        : owner(stream)
        , connection(peer)
        , address(std::move(peerAddress))
        , queue(queueFrames)
    {}

    FrameStream& owner;
    MHD_Connection* const connection;
    const std::string address;
    // Under the owner's lock.
    ClientFrameQueue queue;
    bool suspended = false;
    bool ending = false;
    Clock::time_point lastSent{};  // the epoch: the first keep-alive is due at once
    // The library's thread alone: events not yet handed over.
    std::string output;
    size_t outputTaken = 0;
    std::vector<TappedFrame> taken;
};

FrameStream::FrameStream(FrameStreamSettings streamSettings)
    : settings(std::move(streamSettings))
    , keepAliveThread([this] { RunKeepAlive(); },
                      [this] {
                          MutexLock guard(lock);
                          stopping = true;
                          changed.notify_all();
                      })
{
    keepAliveThread.Start();
}

FrameStream::~FrameStream()
{
    keepAliveThread.RequestStop();
    keepAliveThread.WaitFor();
}

void FrameStream::FrameSeen(const CanFrame& frame, bool, WallTime when)
{
    bool resume = false;
    uint64_t dropped = 0;
    {
        MutexLock guard(lock);
        const TappedFrame tapped{frame, when, ++sequence};
        for (Stream* stream : streams) {
            switch (stream->queue.Offer(tapped)) {
                case ClientFrameQueue::Offered::dropped:
                    ++dropped;
                    break;
                case ClientFrameQueue::Offered::queuedIntoEmpty:
                    // Only a suspended stream needs waking: a running one
                    // comes for its frames when its connection has room.
                    resume = resume || stream->suspended;
                    break;
                case ClientFrameQueue::Offered::queued:
                    break;
            }
        }
    }
    if (dropped > 0 && settings.framesDropped)
        settings.framesDropped(dropped);
    if (resume)
        Resume(false);
}

MHD_Response* FrameStream::Open(MHD_Connection* connection, const std::string& address)
{
    {
        MutexLock guard(resumeLock);
        if (ended)
            return nullptr;
    }
    auto stream = std::make_unique<Stream>(*this, connection, address, settings.queueFrames);
    Stream* const raw = stream.get();
    MHD_Response* response = MHD_create_response_from_callback(MHD_SIZE_UNKNOWN, blockSize, &Read, raw, &Free);
    if (response == nullptr)
        return nullptr;
    stream.release();  // the response's now: Free ends it
    MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, "text/event-stream; charset=utf-8");
    MHD_add_response_header(response, MHD_HTTP_HEADER_CACHE_CONTROL, "no-cache");
    MutexLock guard(lock);
    streams.push_back(raw);
    return response;
}

void FrameStream::EndStreams()
{
    MutexLock resuming(resumeLock);
    ended = true;
    std::vector<MHD_Connection*> suspended;
    {
        MutexLock guard(lock);
        for (Stream* stream : streams) {
            stream->ending = true;
            if (stream->suspended) {
                stream->suspended = false;
                suspended.push_back(stream->connection);
            }
        }
    }
    for (MHD_Connection* connection : suspended)
        MHD_resume_connection(connection);
}

int FrameStream::StreamCount() const
{
    MutexLock guard(lock);
    return static_cast<int>(streams.size());
}

long FrameStream::Read(void* context, uint64_t, char* buffer, size_t room)
{
    Stream& stream = *static_cast<Stream*>(context);
    FrameStream& self = stream.owner;
    if (stream.outputTaken >= stream.output.size()) {
        stream.output.clear();
        stream.outputTaken = 0;
        self.Fill(stream);
    }
    if (stream.output.empty()) {
        MutexLock guard(self.lock);
        if (stream.ending)
            return MHD_CONTENT_READER_END_OF_STREAM;
        // A frame that came since Fill is taken on the library's next call.
        if (!stream.queue.Empty())
            return 0;
        // Told under the lock, so that a frame or the keep-alive thread,
        // which look under it, resume only a stream that is suspended.
        stream.suspended = true;
        MHD_suspend_connection(stream.connection);
        const Clock::time_point due = stream.lastSent + self.settings.keepAlive;
        if (due < self.timerDue) {
            self.timerDue = due;
            self.changed.notify_all();
        }
        return 0;
    }
    const size_t count = std::min(room, stream.output.size() - stream.outputTaken);
    std::memcpy(buffer, stream.output.data() + stream.outputTaken, count);
    stream.outputTaken += count;
    return static_cast<long>(count);
}

void FrameStream::Fill(Stream& stream)
{
    stream.taken.clear();
    uint64_t caughtUp = 0;
    const Clock::time_point now = Clock::now();
    bool keepAlive = false;
    {
        MutexLock guard(lock);
        if (stream.ending)
            return;
        caughtUp = stream.queue.Take(takeBatch, stream.taken);
        // The first bytes of a stream are the comment, frames queued or not.
        keepAlive = stream.lastSent == Clock::time_point{} ||
                    (stream.taken.empty() && now - stream.lastSent >= settings.keepAlive);
        if (!stream.taken.empty() || keepAlive)
            stream.lastSent = now;
    }
    if (keepAlive)
        stream.output += keepAliveText;
    for (const TappedFrame& tapped : stream.taken)
        stream.output += EventOf(tapped);
    if (caughtUp > 0)
        WarnFramesDropped("http", stream.address, caughtUp);
}

const std::string& FrameStream::EventOf(const TappedFrame& tapped)
{
    Event& event = events[tapped.sequence % events.size()];
    if (event.sequence != tapped.sequence) {
        event.sequence = tapped.sequence;
        event.text = "id: " + std::to_string(tapped.sequence) +
                     "\ndata: " + FrameJson(DescribeFrame(tapped.frame), &tapped.when) + "\n\n";
    }
    return event.text;
}

void FrameStream::Free(void* context)
{
    std::unique_ptr<Stream> stream(static_cast<Stream*>(context));
    FrameStream& self = stream->owner;
    uint64_t dropped = 0;
    {
        MutexLock guard(self.lock);
        self.streams.erase(std::remove(self.streams.begin(), self.streams.end(), stream.get()), self.streams.end());
        dropped = stream->queue.EndEpisode();
    }
    if (dropped > 0)
        WarnFramesDropped("http", stream->address, dropped);
}

void FrameStream::Resume(bool all)
{
    MutexLock resuming(resumeLock);
    if (ended)
        return;
    std::vector<MHD_Connection*> due;
    {
        MutexLock guard(lock);
        const Clock::time_point now = Clock::now();
        for (Stream* stream : streams) {
            if (!stream->suspended)
                continue;
            if (all || !stream->queue.Empty() || now - stream->lastSent >= settings.keepAlive) {
                stream->suspended = false;
                due.push_back(stream->connection);
            }
        }
    }
    // A connection stays while it is suspended, and only the one who took
    // it out of suspension above resumes it.
    for (MHD_Connection* connection : due)
        MHD_resume_connection(connection);
}

void FrameStream::RunKeepAlive()
{
    for (;;) {
        {
            MutexLock guard(lock);
            for (;;) {
                if (stopping)
                    return;
                // The soonest keep-alive of a suspended stream; the others
                // send their own when their connection has room.
                Clock::time_point due = Clock::time_point::max();
                for (const Stream* stream : streams)
                    if (stream->suspended)
                        due = std::min(due, stream->lastSent + settings.keepAlive);
                timerDue = due;
                if (due <= Clock::now())
                    break;
                if (due == Clock::time_point::max())
                    guard.Wait(changed);
                else
                    guard.WaitUntil(changed, due);
            }
            timerDue = Clock::time_point::max();
        }
        Resume(false);
    }
}
