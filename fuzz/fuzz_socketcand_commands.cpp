// SocketcandCommands on any bytes, fed in pieces of any size.
//
// Properties:
// - the actions do not depend on how the bytes are split into pieces;
// - every reply is one whole message: "< ", printable text, " >";
// - frames start at most once, only right after an "< ok >", and only after
//   an open was answered "< ok >" before it;
// - nothing follows a close, and a close comes at once for a byte that is
//   neither printable nor a blank;
// - after a close the reader takes nothing more.
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "busmonitor/SocketcandCommands.h"

namespace {

using Kind = SocketcandAction::Kind;

std::vector<SocketcandAction> WholeAtOnce(const uint8_t* data, size_t size)
{
    SocketcandCommands commands;
    std::vector<SocketcandAction> actions;
    commands.Feed(reinterpret_cast<const char*>(data), size, actions);
    return actions;
}

std::vector<SocketcandAction> InPieces(const uint8_t* data, size_t size, uint8_t seed)
{
    SocketcandCommands commands;
    std::vector<SocketcandAction> actions;
    size_t at = 0;
    size_t piece = seed % 7 + 1;
    while (at < size) {
        const size_t n = piece < size - at ? piece : size - at;
        commands.Feed(reinterpret_cast<const char*>(data) + at, n, actions);
        at += n;
        piece = piece * 5 % 11 + 1;
    }
    return actions;
}

bool IsWholeMessage(const std::string& text)
{
    if (text.size() < 5 || text.compare(0, 2, "< ") != 0 || text.compare(text.size() - 2, 2, " >") != 0)
        return false;
    for (char c : text) {
        if (c < 0x20 || c > 0x7E)
            return false;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::vector<SocketcandAction> actions = WholeAtOnce(data, size);
    FUZZ_CHECK(actions == InPieces(data, size, size > 0 ? data[0] : 0));

    bool opened = false;
    bool started = false;
    for (size_t i = 0; i < actions.size(); ++i) {
        const SocketcandAction& action = actions[i];
        switch (action.kind) {
            case Kind::reply:
                FUZZ_CHECK(IsWholeMessage(action.text));
                if (action.text == "< ok >" && !opened)
                    opened = true;
                break;
            case Kind::startFrames:
                FUZZ_CHECK(!started && opened && i > 0 && actions[i - 1].text == "< ok >");
                FUZZ_CHECK(i >= 2);  // the open's ok came before the rawmode's
                started = true;
                break;
            case Kind::statistics:
                break;
            case Kind::close:
                FUZZ_CHECK(i + 1 == actions.size());
                break;
        }
    }

    // A byte that is neither printable nor blank closes at once: nothing of
    // what follows it is read.
    for (size_t i = 0; i < size; ++i) {
        const char c = static_cast<char>(data[i]);
        const bool allowed = (c >= 0x20 && c <= 0x7E) || c == ' ' || c == '\t' || c == '\r' || c == '\n';
        if (allowed)
            continue;
        FUZZ_CHECK(!actions.empty() && actions.back().kind == Kind::close);
        FUZZ_CHECK(actions == WholeAtOnce(data, i + 1));
        break;
    }
    return 0;
}
