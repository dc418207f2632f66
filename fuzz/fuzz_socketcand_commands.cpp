// SocketcandCommands, and the framer it shares with the client's reader
// (with either rule for a '<' inside a message), on any bytes, fed in
// pieces of any size.
//
// Properties of the framer:
// - the pieces do not depend on how the bytes are split;
// - no text is longer than the cap, every text is printable, a stray word
//   holds no blank and no '<';
// - a piece that ends the reading is the last, and comes for the first byte
//   that is neither printable nor a blank, if no other came before.
// Properties of the commands:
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
#include "busmonitor/SocketcandFramer.h"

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

std::vector<SocketcandPiece> Frame(const uint8_t* data, size_t size, size_t firstPiece, size_t cap,
                                   SocketcandFramer::Opening opening)
{
    SocketcandFramer framer(cap, opening);
    std::vector<SocketcandPiece> pieces;
    size_t at = 0;
    size_t piece = firstPiece;
    while (at < size) {
        const size_t n = piece < size - at ? piece : size - at;
        framer.Feed(reinterpret_cast<const char*>(data) + at, n, pieces);
        at += n;
        piece = piece * 5 % 11 + 1;
    }
    FUZZ_CHECK(framer.IsBroken() == (!pieces.empty() && (pieces.back().kind == SocketcandPiece::Kind::tooLong ||
                                                         pieces.back().kind == SocketcandPiece::Kind::notText)));
    return pieces;
}

void CheckFramer(const uint8_t* data, size_t size, size_t cap, SocketcandFramer::Opening opening)
{
    using PieceKind = SocketcandPiece::Kind;
    const std::vector<SocketcandPiece> pieces = Frame(data, size, size, cap, opening);
    FUZZ_CHECK(pieces == Frame(data, size, size > 0 ? data[0] % 7 + 1 : 1, cap, opening));
    for (size_t i = 0; i < pieces.size(); ++i) {
        const SocketcandPiece& piece = pieces[i];
        FUZZ_CHECK(piece.text.size() <= cap);
        for (char c : piece.text) {
            FUZZ_CHECK(IsSocketcandPrintable(c) || IsSocketcandBlank(c));
            if (piece.kind == PieceKind::stray)
                FUZZ_CHECK(!IsSocketcandBlank(c) && c != '<');
        }
        if (piece.kind == PieceKind::unended)
            FUZZ_CHECK(opening == SocketcandFramer::Opening::startsAnew);
        if (piece.kind == PieceKind::tooLong || piece.kind == PieceKind::notText)
            FUZZ_CHECK(i + 1 == pieces.size());
    }
    for (size_t i = 0; i < size; ++i) {
        const char c = static_cast<char>(data[i]);
        if (IsSocketcandPrintable(c) || IsSocketcandBlank(c))
            continue;
        FUZZ_CHECK(!pieces.empty());
        FUZZ_CHECK(pieces == Frame(data, i + 1, i + 1, cap, opening));
        break;
    }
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
    // A small cap as well, so that short inputs reach it.
    for (size_t cap : {size_t{8}, SocketcandCommands::maxMessage}) {
        CheckFramer(data, size, cap, SocketcandFramer::Opening::isText);
        CheckFramer(data, size, cap, SocketcandFramer::Opening::startsAnew);
    }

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
