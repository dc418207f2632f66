#include "platform/ClientGate.h"

#include "platform/Console.h"
#include "platform/RepeatLimiter.h"
#include "platform/SocketErrors.h"

ClientGate::ClientGate(ClientGateSettings gateSettings) : settings(std::move(gateSettings))
{}

bool ClientGate::Allowed(const std::string& address) const
{
    bool allowed = settings.allowed.empty();
    for (const AddressRange& range : settings.allowed)
        allowed = allowed || InAddressRange(address.c_str(), range);
    return allowed;
}

ClientGate::Verdict ClientGate::Admit(const std::string& address, int served)
{
    long left = 0;
    RepeatLimiter& limiter = ClientLineLimiter();
    if (!Allowed(address)) {
        if (limiter.Admit(settings.kind + "not allowed " + address, left))
            ConsolePrint(Priority::warning, "%sclient %s refused: address not allowed%s\n", settings.kind.c_str(),
                         address.c_str(), limiter.MoreText(left).c_str());
        return Verdict::notAllowed;
    }
    if (served >= settings.maxClients) {
        if (limiter.Admit(settings.kind + "limit " + address, left))
            ConsolePrint(Priority::warning, "%sclient %s refused: %d clients are served already%s\n",
                         settings.kind.c_str(), address.c_str(), settings.maxClients, limiter.MoreText(left).c_str());
        return Verdict::full;
    }
    return Verdict::admitted;
}

ClientGate::Step ClientGate::AcceptOne(TcpSocket& listener, const std::function<int()>& served, Admitted& admitted)
{
    admitted = Admitted{};
    int handle = -1;
    std::string address;
    const Status accepted = listener.Accept(handle, address);
    if (!accepted.IsOk()) {
        if (accepted.Code() == StatusCode::noBuffers) {
            if (exhaustedTries++ == 0) {
                const int code = TranslateErrno(accepted.SystemError());
                ConsolePrint(Priority::error,
                             "socket error (accept) %d: %s: new %sclients wait until descriptors are free\n", code,
                             ErrorName(code) != nullptr ? ErrorName(code) : "?", settings.kind.c_str());
            }
            restUntil = Clock::now() + exhaustedRest;
            return Step::resting;
        }
        // Nothing pending is no failure.
        if (accepted.Code() != StatusCode::wouldBlock)
            ReportSocketFailure(accepted, "accept");
        return Step::none;
    }
    if (exhaustedTries > 0) {
        ConsolePrint(Priority::note, "accepting %sclients again (%ld tries failed for want of descriptors)\n",
                     settings.kind.c_str(), exhaustedTries);
        exhaustedTries = 0;
    }
    restUntil = Clock::time_point{};
    // Only an allowed peer needs the count, which may cost its server a lock.
    if (Admit(address, Allowed(address) ? served() : 0) != Verdict::admitted) {
        CloseDescriptor(handle);
        return Step::refused;
    }
    admitted.handle = handle;
    admitted.address = address;
    return Step::admitted;
}

int ClientGate::RestMs(Clock::time_point now) const
{
    if (restUntil <= now)
        return 0;
    return static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(restUntil - now).count()) + 1;
}
