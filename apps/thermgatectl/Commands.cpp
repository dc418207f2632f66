#include "apps/thermgatectl/Ctl.h"

#include "can/CanFrame.h"
#include "can/IdentificationWalk.h"
#include "can/SafeText.h"
#include "can/TelegramFields.h"
#include "dictionary/ElementIndex.h"
#include "dictionary/ElsterTable.h"
#include "dictionary/EnglishNames.h"
#include "dictionary/ValueFormat.h"
#include "dictionary/ValueTypeNames.h"
#include "telegramclient/Telegrams.h"
#include "values/ElementLookup.h"
#include "values/ServerAddress.h"
#include "values/ValueParse.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <iostream>

// Messages can quote words of the command line, so they pass through SafeText before they reach
// the terminal. This only prints: the caller returns exitUsage itself.
void ReportUsage(const std::string& message)
{
    std::cerr << "thermgatectl: " << SafeText(message) << "\n";
}

// Takes the client's LastError after an unreachable result; the callers then return
// exitUnreachable.
void ReportError(const std::string& message)
{
    std::cerr << "thermgatectl: " << SafeText(message) << "\n";
}

// Writes host and port straight into the client settings. Unlike ParseController and ParseElement
// it prints nothing on failure, so the caller has to report it.
bool ParseServer(const std::string& text, ClientSettings& settings)
{
    return ParseServerAddress(text, settings.host, settings.port);
}

// Sets id only on success and has reported the reason whenever it returns false. For example 0x180
// passes, 0x800 fails the range check, and 0x190 is in range but has bit 4 set, so it is refused
// by the second check.
bool ParseController(const std::string& text, uint16_t& id)
{
    uint32_t number = 0;
    // An id has 11 bits. Checking against 0x7FF first also means that the casts to uint16_t below
    // lose nothing.
    if (!ParseWholeNumber(text, 0xFFFF, number) || number > 0x7FF) {
        ReportUsage("\"" + text + "\" is not a CAN id (0x000 to 0x7ff)");
        return false;
    }
    if (!IdTravelsInTelegram(static_cast<uint16_t>(number))) {
        ReportUsage(IdText(static_cast<uint16_t>(number)) +
                    ": a telegram carries only bits 10-7 and 3-0 of an id, so ids with bits 6-4 set cannot be "
                    "addressed");
        return false;
    }
    id = static_cast<uint16_t>(number);
    return true;
}

// Returns a row of ElsterTable, not the element's index. A negative row has already been reported,
// so callers just return exitUsage.
int ParseElement(const std::string& text)
{
    const int row = FindElementRow(text);
    if (row < 0)
        ReportUsage("unknown element \"" + text + "\" (thermgatectl find PATTERN lists the names)");
    return row;
}

// Gives 35 characters: twelve pairs with a space before each but the first, so there is nothing to
// trim at either end.
std::string SpacedHex(const ComfortTelegram& telegram)
{
    std::string text;
    for (int i = 0; i < 12; ++i) {
        // Room for the space, two digits and the terminating zero.
        char pair[4];
        std::snprintf(pair, sizeof pair, i == 0 ? "%02x" : " %02x", telegram[i]);
        text += pair;
    }
    return text;
}

// Prints one outcome as one line. The failure text is read only when ok is false, and raw is shown
// only when ok is true, so callers pass "" or 0 for the one that does not apply. showRaw matters
// to the text form alone; JSON has the raw number whenever there is a value.
void PrintResult(const CtlOptions& options, uint16_t controller, int row, bool ok, uint16_t raw, bool showRaw,
                 const std::string& failure)
{
    const ElsterEntry& entry = ElsterTable[row];
    char text[64];
    FormatValue(text, entry.type, raw);
    if (options.json) {
        Json line;
        line["controller"] = IdText(controller);
        line["element"] = entry.name;
        line["index"] = entry.index;
        // Null keeps both keys in every line and keeps a failed read apart from a real 0, which is
        // what RunRead's value starts as.
        line["raw"] = ok ? Json(raw) : Json(nullptr);
        line["value"] = ok ? Json(text) : Json(nullptr);
        line["ok"] = ok;
        if (!ok)
            line["error"] = failure;
        std::cout << line.dump() << "\n";
        return;
    }
    std::cout << IdText(controller) << " " << entry.name << " ";
    if (!ok)
        std::cout << failure;
    else if (showRaw)
        std::cout << text << " " << RawText(raw);
    else
        std::cout << text;
    std::cout << "\n";
}

void ExplainEndedConnection(const CtlOptions& options, const GatewayClient& client)
{
    static bool explained = false;  // thermgatectl runs one thread
    if (explained || !client.EndedBeforeReply())
        return;
    explained = true;
    ReportError("the server at " + options.client.host + ":" + std::to_string(options.client.port) +
                " ended the connection before it replied: it serves its maximum of clients (--max-clients), "
                "does not serve this address (--allow), or expects binary telegrams (binary_protocol: "
                "thermgatectl --binary)");
}

// Folds every result but answered and unreachable into exitUnanswered, so a refused request and a
// silent controller give the same status.
int ExitFor(RequestResult result)
{
    switch (result) {
        case RequestResult::answered:
            return exitDone;
        case RequestResult::unreachable:
            return exitUnreachable;
        default:
            return exitUnanswered;
    }
}

int RunInfo(const CtlOptions& options)
{
    GatewayClient client(options.client);
    uint16_t identification = 0;
    const RequestResult identified = client.Identify(identification);
    if (identified == RequestResult::unreachable) {
        ReportError(client.LastError());
        return exitUnreachable;
    }
    if (options.json) {
        Json line;
        line["identification"] = identified == RequestResult::answered ? Json(identification) : Json(nullptr);
        line["ok"] = identified == RequestResult::answered;
        std::cout << line.dump() << "\n";
    } else if (identified == RequestResult::answered) {
        std::cout << "identification " << RawText(identification) << "\n";
    } else {
        std::cout << "identification " << RequestResultText(identified) << "\n";
    }
    ExplainEndedConnection(options, client);
    int status = ExitFor(identified);
    // A server that will not serve this client answers no probe either.
    if (identified == RequestResult::broken && client.EndedBeforeReply())
        return status;

    // The software number and its version, from the first controller of the
    // identification probes that has a pair making an identification.
    bool unreachable = false;
    const std::optional<ProbeFinding> found = WalkIdentificationProbes(
        [&](uint16_t canId, uint16_t index) -> std::optional<uint16_t> {
            uint16_t value = 0;
            const RequestResult read = client.Read(canId, index, value);
            unreachable = read == RequestResult::unreachable;
            if (read != RequestResult::answered)
                return std::nullopt;
            return value;
        },
        ProbeRules{false}, [&] { return unreachable; });
    if (unreachable) {
        ReportError(client.LastError());
        return exitUnreachable;
    }
    if (found) {
        PrintResult(options, found->canId, ElementRow(software_number_index), true, found->number, false, "");
        PrintResult(options, found->canId, ElementRow(software_version_index), true, found->version, false, "");
        return status;
    }
    // The software number is extra: the identification asked for came back
    // (or did not) whatever the controllers hold.
    if (!options.json)
        std::cout << "software number: no controller answered\n";
    return status;
}

int RunRead(const CtlOptions& options, const std::string& controllerText, const std::vector<std::string>& elements,
            bool showRaw)
{
    uint16_t controller = 0;
    if (!ParseController(controllerText, controller))
        return exitUsage;
    std::vector<int> rows;
    for (const std::string& element : elements) {
        const int row = ParseElement(element);
        if (row < 0)
            return exitUsage;
        rows.push_back(row);
    }
    GatewayClient client(options.client);
    int status = exitDone;
    for (int row : rows) {
        uint16_t value = 0;
        const RequestResult result = client.Read(controller, ElsterTable[row].index, value);
        if (result == RequestResult::unreachable) {
            ReportError(client.LastError());
            return exitUnreachable;
        }
        PrintResult(options, controller, row, result == RequestResult::answered, value, showRaw,
                    RequestResultText(result));
        ExplainEndedConnection(options, client);
        if (result != RequestResult::answered)
            status = exitUnanswered;
    }
    return status;
}

namespace {

// The telegram of an encode or a dry run: its bytes, or in JSON also what
// it asks for; raw is the value of a write, null for a read.
void PrintTelegram(const CtlOptions& options, const ComfortTelegram& telegram, uint16_t controller,
                   const ElsterEntry& entry, const uint16_t* raw)
{
    if (!options.json) {
        std::cout << SpacedHex(telegram) << "\n";
        return;
    }
    Json line;
    line["telegram"] = SpacedHex(telegram);
    line["controller"] = IdText(controller);
    line["element"] = entry.name;
    line["index"] = entry.index;
    // A read has no value, so both keys are left out here, whereas PrintResult writes them as
    // null.
    if (raw != nullptr) {
        line["raw"] = *raw;
        line["value"] = ValueText(entry.index, *raw);
    }
    std::cout << line.dump() << "\n";
}

// The value text as the element's type reads it; reports why not otherwise.
bool ParseValueOf(const ElsterEntry& entry, const std::string& text, uint16_t& raw)
{
    // The entry's type decides how the text is read, so the same text can be fine for one element
    // and an error for another. raw is left untouched on failure.
    const ParsedValue parsed = ParseValue(entry.type, text);
    if (!parsed.Ok()) {
        ReportUsage(std::string(entry.name) + ": " + ParseErrorMessage(entry.type, text, parsed.status));
        return false;
    }
    raw = parsed.value;
    return true;
}

// The negative reply to a write carries no reason, so the line names what
// it can mean, and what the controller holds when one read finds out.
void ReportRefusedWrite(const CtlOptions& options, GatewayClient& client, uint16_t controller, int row)
{
    const ElsterEntry& entry = ElsterTable[row];
    uint16_t held = 0;
    const bool known = client.Read(controller, entry.index, held) == RequestResult::answered;
    std::string failure =
        "the server refused the write: it runs --read-only, the controller does not hold this element, or the value "
        "read back differs";
    if (known)
        failure += std::string(" (it holds ") + ValueText(entry.index, held) + ")";
    if (!options.json) {
        PrintResult(options, controller, row, false, 0, false, failure);
        return;
    }
    Json line;
    line["controller"] = IdText(controller);
    line["element"] = entry.name;
    line["index"] = entry.index;
    line["raw"] = nullptr;
    line["value"] = nullptr;
    line["ok"] = false;
    line["error"] = failure;
    line["held_raw"] = known ? Json(held) : Json(nullptr);
    line["held"] = known ? Json(ValueText(entry.index, held)) : Json(nullptr);
    std::cout << line.dump() << "\n";
}

}  // namespace

int RunWrite(const CtlOptions& options, const std::string& controllerText, const std::string& element,
             const std::string& valueText, bool dryRun)
{
    uint16_t controller = 0;
    if (!ParseController(controllerText, controller))
        return exitUsage;
    const int row = ParseElement(element);
    if (row < 0)
        return exitUsage;
    const ElsterEntry& entry = ElsterTable[row];
    uint16_t value = 0;
    if (!ParseValueOf(entry, valueText, value))
        return exitUsage;
    if (dryRun) {
        ComfortTelegram telegram{};
        MakeWriteTelegram(controller, entry.index, value, telegram);
        PrintTelegram(options, telegram, controller, entry, &value);
        return exitDone;
    }
    GatewayClient client(options.client);
    const RequestResult written = client.Write(controller, entry.index, value);
    if (written == RequestResult::unreachable) {
        ReportError(client.LastError());
        return exitUnreachable;
    }
    if (written == RequestResult::refused) {
        ReportRefusedWrite(options, client, controller, row);
        return exitUnanswered;
    }
    if (written != RequestResult::answered) {
        PrintResult(options, controller, row, false, 0, false, RequestResultText(written));
        ExplainEndedConnection(options, client);
        return exitUnanswered;
    }
    // The server answers a write only once its own read-back showed the
    // value (a write it could not confirm gets the negative reply), so the
    // value written is what the controller holds.
    PrintResult(options, controller, row, true, value, false, "");
    return exitDone;
}

namespace {

// True when text holds part in any case.
bool FoldedContains(const std::string& text, const std::string& part)
{
    const auto same = [](char a, char b) {
        return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
    };
    return std::search(text.begin(), text.end(), part.begin(), part.end(), same) != text.end();
}

// A row of find or list. english, when given, is the English name the row
// was found by, shown after the type.
void PrintRow(const CtlOptions& options, int row, const char* english = nullptr)
{
    const ElsterEntry& entry = ElsterTable[row];
    if (options.json) {
        Json line;
        line["index"] = entry.index;
        line["element"] = entry.name;
        line["type"] = ValueTypeName(entry.type);
        if (english != nullptr)
            line["english"] = english;
        std::cout << line.dump() << "\n";
    } else if (english != nullptr) {
        std::printf("%s %-44s %-12s %s\n", IndexText(entry.index).c_str(), entry.name, ValueTypeName(entry.type),
                    english);
    } else {
        std::printf("%s %-44s %s\n", IndexText(entry.index).c_str(), entry.name, ValueTypeName(entry.type));
    }
}

}  // namespace

int RunFind(const CtlOptions& options, const std::string& pattern)
{
    const std::vector<int> rows = MatchElementRows(pattern);
    for (int row : rows) {
        // Every row found by a German name keeps its line; the English name
        // is added where it is what matched, and in JSON wherever there is one.
        const char* english = EnglishNameOfElement(ElsterTable[row].name);
        const bool byName = FoldedContains(ElsterTable[row].name, pattern);
        PrintRow(options, row, english != nullptr && (options.json || !byName) ? english : nullptr);
    }
    std::fflush(stdout);
    if (rows.empty()) {
        ReportError("no element matches \"" + pattern + "\" (thermgatectl list shows them all)");
        return exitUnanswered;
    }
    return exitDone;
}

int RunList(const CtlOptions& options)
{
    for (int row = 0; row < ElsterTableSize; ++row)
        PrintRow(options, row);
    std::fflush(stdout);
    return exitDone;
}

namespace {

// What a reply of the server says, "" for a telegram that is no reply.
std::string ReplyText(ReplyKind kind, uint16_t replyValue)
{
    if (kind == ReplyKind::positive)
        return "positive reply: done";
    if (kind == ReplyKind::negative)
        return "negative reply: refused or no answer";
    if (kind == ReplyKind::value)
        return "value reply " + RawText(replyValue);
    // Both printers take the empty text as the sign to show the telegram's fields in place of a
    // reply.
    return "";
}

// What decode shows of a telegram, read once.
struct Decoded {
    ComfortTelegram telegram;
    TelegramFields fields;
    // The sum computed from the bytes; the checksum the telegram carries is in fields.
    unsigned sum;
    bool checksumOk;
    ReplyKind kind;
    // Means something only when kind is ReplyKind::value.
    uint16_t replyValue;
    std::string replyText;
};

// The keys depend on the telegram: a reply has its text, and raw only for a value reply, while any
// other telegram has its fields. Both shapes end with checksum and ok.
void PrintDecodedJson(const Decoded& d)
{
    const TelegramFields& f = d.fields;
    Json line;
    line["telegram"] = SpacedHex(d.telegram);
    if (!d.replyText.empty()) {
        line["reply"] = d.replyText;
        if (d.kind == ReplyKind::value)
            line["raw"] = d.replyValue;
    } else {
        line["sender"] = IdText(f.sender);
        line["receiver"] = IdText(f.receiver);
        line["type"] = TelegramTypeName(f.type);
        line["form"] = f.extended ? "extended" : "short";
        line["index"] = f.index;
        line["element"] = ElementName(f.index);
        line["raw"] = f.value;
        line["value"] = ValueText(f.index, f.value);
        line["identification_query"] = IsIdentificationQuery(d.telegram);
    }
    // This is the computed sum, not the one carried; ok tells whether the telegram's checksum is
    // right.
    line["checksum"] = d.sum;
    line["ok"] = d.checksumOk;
    std::cout << line.dump() << "\n";
}

void PrintDecodedText(const Decoded& d)
{
    const TelegramFields& f = d.fields;
    std::printf("telegram  %s\n", SpacedHex(d.telegram).c_str());
    if (!d.replyText.empty()) {
        std::printf("reply     %s\n", d.replyText.c_str());
    } else {
        std::printf("sender    %s\n", IdText(f.sender).c_str());
        std::printf("receiver  %s\n", IdText(f.receiver).c_str());
        std::printf("type      %d %s\n", f.type, TelegramTypeName(f.type));
        std::printf("element   %s %s (%s form)\n", IndexText(f.index).c_str(), ElementName(f.index).c_str(),
                    f.extended ? "extended" : "short");
        std::printf("value     %s %s\n", RawText(f.value).c_str(), ValueText(f.index, f.value).c_str());
        if (IsIdentificationQuery(d.telegram))
            std::printf("request   identification query\n");
    }
    // A wrong checksum is shown beside the computed sum, so that the two can be compared.
    if (d.checksumOk)
        std::printf("checksum  0x%04x right\n", static_cast<unsigned>(f.checksum));
    else
        std::printf("checksum  0x%04x wrong, the sum is 0x%04x\n", static_cast<unsigned>(f.checksum), d.sum);
}

}  // namespace

int RunDecode(const CtlOptions& options, const std::vector<std::string>& hex)
{
    std::string text;
    for (const std::string& part : hex)
        text += part + " ";
    Decoded decoded{};
    if (!TelegramFromHex(text.c_str(), decoded.telegram)) {
        ReportUsage("a telegram is 12 bytes as hexadecimal pairs, such as 0d 00 03 01 00 fa 00 0c 00 00 01 17");
        return exitUsage;
    }
    decoded.fields = ReadTelegramFields(decoded.telegram);
    decoded.sum = Checksum(decoded.telegram);
    decoded.checksumOk = ChecksumOk(decoded.telegram);
    decoded.kind = ClassifyReply(decoded.telegram, decoded.replyValue);
    decoded.replyText = ReplyText(decoded.kind, decoded.replyValue);
    if (options.json)
        PrintDecodedJson(decoded);
    else
        PrintDecodedText(decoded);
    // A wrong checksum is a telegram no server takes: scripts see it.
    return decoded.checksumOk ? exitDone : exitUnanswered;
}

// Builds a telegram and prints it without sending it. For a write it goes through the same parsing
// and MakeWriteTelegram call as a dry run of RunWrite, so both print the same bytes.
int RunEncode(const CtlOptions& options, const std::string& kind, const std::string& controllerText,
              const std::string& element, const std::vector<std::string>& value)
{
    if (kind != "read" && kind != "write") {
        ReportUsage("encode builds a read or a write: encode read|write CONTROLLER ELEMENT [VALUE]");
        return exitUsage;
    }
    // After this check a write has exactly one value, which the use of value[0] below relies on.
    if ((kind == "read" && !value.empty()) || (kind == "write" && value.size() != 1)) {
        ReportUsage(kind == "read" ? "a read takes no value" : "a write takes one value");
        return exitUsage;
    }
    uint16_t controller = 0;
    if (!ParseController(controllerText, controller))
        return exitUsage;
    const int row = ParseElement(element);
    if (row < 0)
        return exitUsage;
    const ElsterEntry& entry = ElsterTable[row];
    ComfortTelegram telegram{};
    if (kind == "read") {
        MakeReadTelegram(controller, entry.index, telegram);
        PrintTelegram(options, telegram, controller, entry, nullptr);
        return exitDone;
    }
    uint16_t raw = 0;
    if (!ParseValueOf(entry, value[0], raw))
        return exitUsage;
    MakeWriteTelegram(controller, entry.index, raw, telegram);
    PrintTelegram(options, telegram, controller, entry, &raw);
    return exitDone;
}
