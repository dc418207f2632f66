#include "mqttbridge/InitConfig.h"

#include "can/ComfortTelegram.h"
#include "can/IdTexts.h"
#include "can/SafeText.h"
#include "mqttbridge/BridgeConfig.h"
#include "mqttbridge/GatewayServer.h"
#include "platform/Console.h"
#include "platform/RegularFile.h"
#include "telegramclient/GatewayClient.h"

#include <cstdio>
#include <ctime>

namespace {

// Asking an absent controller takes the server's whole wait for the bus;
// a server that refuses connections is (re)starting, and gets this long.
constexpr int connectTimeoutMs = 2000;

// The progress line: written over itself with a carriage return, and
// cleared to the end of the line (a shorter text after a longer one). It is
// shown on a terminal only, never in the journal.
void ShowProgress(const SurveyStep& step)
{
    if (step.probing)
        ConsolePrintTo(ConsoleStream::standardError, Priority::note, "\rlooking for controllers: %s, %zu of %zu\033[K",
                       IdText(step.controller).c_str(), step.done, step.total);
    else
        ConsolePrintTo(ConsoleStream::standardError, Priority::note, "\rasking %s: %zu of %zu\033[K",
                       IdText(step.controller).c_str(), step.done, step.total);
}

void ClearProgress()
{
    ConsolePrintTo(ConsoleStream::standardError, Priority::note, "\r\033[K");
}

// The survey of request's server, behind a progress line on standard error
// when that is a terminal.
Survey SurveyServer(const InitRequest& request)
{
    ClientSettings settings;
    settings.host = request.serverHost;
    settings.port = request.serverPort;
    settings.connectTimeoutMs = connectTimeoutMs;
    GatewayServer server(settings);
    const bool terminal = IsTerminalStream(2);
    Survey survey = SurveyControllers(server, terminal ? SurveyProgress(ShowProgress) : nullptr);
    server.Disconnect();
    if (terminal)
        ClearProgress();
    return survey;
}

// Why a survey gives no file, said on standard error, as the exit status;
// initFine when it gives one.
int SurveyFailure(const Survey& survey, const InitRequest& request)
{
    switch (survey.outcome) {
        case SurveyOutcome::unreachable:
            ConsolePrintTo(ConsoleStream::standardError, Priority::error, "%s\n", SafeText(survey.error).c_str());
            return initUnreachable;
        case SurveyOutcome::noController:
            ConsolePrintTo(
                ConsoleStream::standardError, Priority::error, "no controller answered at %s:%u (asked: %s)\n",
                SafeText(request.serverHost).c_str(), request.serverPort,
                ControllerList(std::vector<uint16_t>(ControllerIdsWorthAsking,
                                                     ControllerIdsWorthAsking + ControllerIdsWorthAskingCount))
                    .c_str());
            return initNoController;
        case SurveyOutcome::found:
            break;
    }
    if (survey.elements.empty()) {
        ConsolePrintTo(ConsoleStream::standardError, Priority::error,
                       "%s answered, but with none of the %zu well-known elements\n",
                       ControllerList(survey.controllers).c_str(), WellKnownElementCount);
        return initNoController;
    }
    return initFine;
}

InitHeader HeaderFor(const InitRequest& request)
{
    InitHeader header;
    header.writer = request.writer;
    header.serverHost = request.serverHost;
    header.serverPort = request.serverPort;
    header.gateway = CleanGatewayName(request.gateway);
    char when[32] = "";
    const time_t now = time(nullptr);
    struct tm local {};
    if (localtime_r(&now, &local))
        std::strftime(when, sizeof when, "%Y-%m-%d %H:%M", &local);
    header.writtenAt = when;
    return header;
}

// The file itself is the answer asked for: plain standard output.
int WriteToStandardOutput(const std::string& text, const std::string& summary)
{
    if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size() || std::fflush(stdout) != 0) {
        ConsolePrintTo(ConsoleStream::standardError, Priority::error, "standard output: cannot be written\n");
        return initNoController;
    }
    ConsolePrintTo(ConsoleStream::standardError, Priority::note, "%s\n", summary.c_str());
    return initFine;
}

// The output file taken, or not to be made: exit 2 either way, with the
// reason.
int TellUnwritable(const std::string& path, const Status& failure)
{
    if (FileExisted(failure))
        ConsolePrintTo(ConsoleStream::standardError, Priority::error, "%s: exists already, left as it is\n",
                       SafeText(path).c_str());
    else
        ConsolePrintTo(ConsoleStream::standardError, Priority::error, "%s: cannot be written: %s\n",
                       SafeText(path).c_str(), failure.Text().c_str());
    return initUnwritable;
}

int WriteToFile(const std::string& path, const std::string& text, const std::string& summary)
{
    const Status written = WriteNewFile(path, text);
    if (!written.IsOk())
        return TellUnwritable(path, written);
    ConsolePrintTo(ConsoleStream::standardError, Priority::note,
                   "%s: %s; check it with thermgate-mqtt --config %s --check-config\n", SafeText(path).c_str(),
                   summary.c_str(), SafeText(path).c_str());
    return initFine;
}

}  // namespace

int RunInit(const InitRequest& request)
{
    // Refused before the survey, which takes a while.
    if (!request.output.empty()) {
        const Status writable = CheckNewFile(request.output);
        if (!writable.IsOk())
            return TellUnwritable(request.output, writable);
    }
    const Survey survey = SurveyServer(request);
    const int failure = SurveyFailure(survey, request);
    if (failure != initFine)
        return failure;
    const std::string text = InitConfigText(survey, HeaderFor(request));
    const std::string summary =
        std::to_string(survey.elements.size()) + " elements of " + ControllerList(ControllersFound(survey));
    if (request.output.empty())
        return WriteToStandardOutput(text, summary);
    return WriteToFile(request.output, text, summary);
}
