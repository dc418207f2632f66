#include "telegramserver/TelegramServer.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "dictionary/ValueFormat.h"
#include "can/FrameText.h"
#include "canserver/FrameTrace.h"
#include "platform/Console.h"
#include "platform/Deadline.h"
#include "scan/SimulatedDevice.h"

namespace {
constexpr int lineBufferSize = 1024;

// The controllers the identification probe asks, each once, in probe order.
std::string ProbedIds()
{
    std::string ids;
    for (const IdentificationProbe* probe = IdentificationProbes; probe->elementIndex != 0; ++probe) {
        char id[8];
        snprintf(id, sizeof id, "0x%3.3x", probe->canId);
        if (ids.find(id) != std::string::npos)
            continue;
        if (!ids.empty())
            ids += ", ";
        ids += id;
    }
    return ids;
}
}  // namespace

TelegramServer::TelegramServer()
{
    tcp.SetPort(telegramPort);
    tcp.SetMaxSessions(defaultMaxClients);
}

TelegramServer::~TelegramServer()
{
    // Ends a bus request under way too, so the sessions end at once.
    Stop();
}

void TelegramServer::Stop()
{
    tcp.Stop();
    if (engine)
        engine->RequestStop();
}

bool TelegramServer::OpenCan(const char* device, bool traceOn)
{
    trace = traceOn;
    if (simulation)
        return true;
    if (!engine)
        engine = std::make_unique<RequestEngine>();
    if (!engine->Open(device, pc_can_id))
        return false;
    engine->SetTrace(traceOn);
    engine->SetBusGap(busGapMs);
    engine->Start();
    if (engine->Identify(identification))
        return true;
    ExplainSilentBus();
    return false;
}

void TelegramServer::ExplainSilentBus()
{
    if (engine->IsStopRequested())
        return;
    CanDriver* driver = engine->Driver();
    if (driver == nullptr)
        return;
    // The two causes a user can act on: an adapter that is not there (or not
    // at this port or speed), or an adapter with a bus that does not answer.
    const DeviceKind kind = engine->GetDriverKind();
    if (!driver->HeardFromDevice() && kind == dk_serial_adapter) {
        ConsolePrint(Priority::error,
                     "no answer from the adapter on %s to its set-up commands: check that this is the adapter's "
                     "port and that the adapter runs at 115200 baud\n",
                     driver->DeviceName());
    } else if (!driver->HeardFromDevice() && kind == dk_tcp_adapter) {
        ConsolePrint(Priority::error,
                     "no answer from the adapter at %s to its set-up commands: check that this address and port "
                     "are the adapter's ASCII CAN port\n",
                     driver->DeviceName());
    } else {
        ConsolePrint(Priority::error,
                     "no controller answered the identification probe (ids %s): check the bus wiring and that the "
                     "bus runs at 20 kbit/s\n",
                     ProbedIds().c_str());
    }
}

const char* TelegramServer::DeviceName()
{
    if (!engine)
        return "simulation";
    CanDriver* driver = engine->Driver();
    return driver == nullptr ? "" : driver->DeviceName();
}

void TelegramServer::HandleClient(TelegramConnection& client)
{
    if (trace)
        client.SetTracing(true);
    ComfortTelegram request;
    ComfortTelegram reply;
    char hex[25];
    for (;;) {
        if (IsStopRequested())
            break;
        if (engine && engine->IsStopRequested())
            break;
        if (!ReceiveRequest(client, request))
            break;
        MakeReply(reply, false);
        CanFrame frame;
        frame.Clear();
        if (IsIdentificationQuery(request)) {
            MakeIdentificationReply(reply, identification);
        } else if (readOnly && IsWriteRequest(request)) {
            RefuseWrite(request);
        } else if (!engine) {
            SimulateAnswer(request, reply);
        } else if (TelegramToFrame(request, frame)) {
            ForwardToBus(request, frame, reply);
        } else if (trace) {
            ConsolePrint(Priority::trace, "- cannot convert to can frame\n");
        }
        TelegramToHex(reply, hex);
        if (trace)
            ConsolePrint(Priority::trace, "send: %s\n", hex);
        bool sent = binaryProtocol ? client.SendBinary(reply, sendTimeout) : client.SendLine(hex, sendTimeout);
        if (!sent)
            break;
        if (!RestAfterReply(client))
            break;
    }
}

bool TelegramServer::RestAfterReply(TelegramConnection& client)
{
    // The controllers get a rest after every reply. A client that leaves
    // meanwhile frees its place at once (quick clients that open one
    // connection per value would otherwise fill every place); its next
    // request, when it sends one, waits for the rest to end.
    if (replyPauseMs <= 0)
        return !tcp.IsStopRequested();
    const Deadline end = Deadline::In(replyPauseMs);
    switch (client.WaitForClient(replyPauseMs)) {
        case TelegramConnection::ClientMove::left:
            return false;
        case TelegramConnection::ClientMove::sent:
            return !tcp.WaitForStop(end.RemainingMs());
        case TelegramConnection::ClientMove::quiet:
            break;
    }
    // A stop ends the connection, so it shows as the client leaving; this
    // catches one that came as the rest ran out.
    return !tcp.IsStopRequested();
}

bool TelegramServer::ReceiveRequest(TelegramConnection& client, ComfortTelegram& request)
{
    char hex[25];
    if (binaryProtocol) {
        if (!client.ReceiveBinary(request))
            return false;
        if (trace) {
            TelegramToHex(request, hex);
            ConsolePrint(Priority::trace, "recv: %s\n", hex);
        }
        return true;
    }
    char line[lineBufferSize];
    if (!client.ReceiveLine(line))
        return false;
    if (trace) {
        // The client's bytes as they came, but harmless to the terminal;
        // the line end stays the console's line end.
        size_t length = strlen(line);
        const bool lineEnd = length > 0 && line[length - 1] == '\n';
        const std::string text = PrintableText(line, lineEnd ? length - 1 : length);
        ConsolePrint(Priority::trace, "recv: %s%s", text.c_str(), lineEnd ? "\n" : "");
    }
    if (TelegramFromHex(line, request))
        return true;
    if (trace)
        ConsolePrint(Priority::trace, "- invalid Comfort format\n");
    return false;
}

bool TelegramServer::IsWriteRequest(const ComfortTelegram& request)
{
    RequestClass kind = ClassifyRequest(request);
    return kind == rq_write_extended || kind == rq_write_short;
}

void TelegramServer::RefuseWrite(const ComfortTelegram& request)
{
    CanFrame frame;
    frame.Clear();
    char text[ElementTextSize];
    if (TelegramToFrame(request, frame) && FormatElement(frame, text))
        ConsolePrint(Priority::note, "read-only, write refused> %s\n", text);
    else
        ConsolePrint(Priority::note, "read-only, write refused\n");
}

void TelegramServer::SimulateAnswer(const ComfortTelegram& request, ComfortTelegram& reply)
{
    MakeReply(reply, false);
    const std::shared_ptr<ScanTable> table = ScanTableInUse();
    if (table)
        SimulateRequest(*table, request, reply);
}

void TelegramServer::SetScanTable(std::shared_ptr<ScanTable> table)
{
    std::atomic_store(&scanTable, std::move(table));
}

std::shared_ptr<ScanTable> TelegramServer::ScanTableInUse() const
{
    return std::atomic_load(&scanTable);
}

void TelegramServer::ForwardToBus(const ComfortTelegram& request, CanFrame frame, ComfortTelegram& reply)
{
    if (frame.canId != pc_can_id) {
        MakeReply(reply, false);
        if (!trace) {
            PrintTraceLine(frame, Priority::warning, "wrong id> ");
        }
        return;
    }
    switch (ClassifyRequest(request)) {
        case rq_read:
            if (std::optional<CanFrame> answer = engine->Exchange(frame, replyTimeoutMs))
                FrameToTelegram(*answer, reply);
            break;
        case rq_write_extended:
        case rq_write_short: {
            frame.data[0] = static_cast<uint8_t>((frame.data[0] & 0xF0) | tt_write);
            bool verified = engine->WriteVerified(frame) == RequestEngine::WriteOutcome::confirmed;
            MakeReply(reply, verified);
            if (!trace) {
                // The element's text on a line of its own when it has one, then
                // the frame; both lines go out together.
                std::string before = verified ? "set param (true)> " : "set param (false)> ";
                char text[ElementTextSize];
                if (FormatElement(frame, text)) {
                    before += text;
                    before += '\n';
                }
                PrintTraceLine(frame, verified ? Priority::note : Priority::warning, before.c_str());
            }
            break;
        }
        default:
            MakeReply(reply, false);
            if (!trace) {
                PrintTraceLine(frame, Priority::warning, "no answer> ");
            }
            break;
    }
}
