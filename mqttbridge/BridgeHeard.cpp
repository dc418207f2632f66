// The values the bridge hears on the bus through the monitor connection:
// taken from that connection's thread, and read by the worker as answers
// of their elements.
#include "mqttbridge/Bridge.h"

void Bridge::HearFrame(const CanFrame& frame, Clock::time_point at)
{
    HeardValue heard;
    if (!heardAnswers.Match(frame, at, heard))
        return;
    bool wake = false;
    {
        MutexLock lock(queueLock);
        wake = heardSlots.Keep(heard);
    }
    if (wake)
        queueChanged.notify_all();
}

void Bridge::TakeHeard(const std::vector<HeardValue>& values)
{
    for (const HeardValue& heard : values) {
        // The controller answered, whoever asked, and the element needs no
        // read of the bridge's own for an interval.
        publisher.NoteAnswer(elementReads[heard.read].controller, true);
        elementReads.Schedule().Heard(heard.read, heard.at);
        // Taken as the bridge's own reads are, but the same value only once
        // an interval, as the bridge's own reads would give it.
        if (elementReads.IsNews(heard.read, heard.value, heard.at))
            TakeRead(heard.read, ReadValues{RequestResult::answered, heard.value, 0}, heard.at);
    }
}
