#include "apps/thermgatectl/Ctl.h"

#include "can/CanFrame.h"
#include "can/SafeText.h"
#include "dictionary/ElementIndex.h"
#include "dictionary/ElsterTable.h"
#include "dictionary/ValueFormat.h"
#include "telegramclient/Telegrams.h"
#include "values/ElementLookup.h"
#include "values/ServerAddress.h"
#include "values/ValueParse.h"

#include <cstdio>
#include <iostream>

void ReportUsage(const std::string& message)
{
    std::cerr << "thermgatectl: " << SafeText(message) << "\n";
}

void ReportError(const std::string& message)
{
    std::cerr << "thermgatectl: " << SafeText(message) << "\n";
}

bool ParseServer(const std::string& text, ClientSettings& settings)
{
    return ParseServerAddress(text, settings.host, settings.port);
}

bool ParseController(const std::string& text, uint16_t& id)
{
    uint32_t number = 0;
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

int ParseElement(const std::string& text)
{
    const int row = FindElementRow(text);
    if (row < 0)
        ReportUsage("unknown element \"" + text + "\" (thermgatectl find PATTERN lists the names)");
    return row;
}

std::string IdText(uint16_t id)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%03x", id);
    return text;
}

std::string IndexText(uint16_t index)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%04x", index);
    return text;
}

std::string RawText(uint16_t value)
{
    return IndexText(value);
}

std::string ValueText(uint16_t index, uint16_t value)
{
    const int row = ElementRow(index);
    char text[64];
    FormatValue(text, row < 0 ? static_cast<uint8_t>(et_default) : ElsterTable[row].type, value);
    return text;
}

std::string ElementName(uint16_t index)
{
    const int row = ElementRow(index);
    return row < 0 ? "?" : ElsterTable[row].name;
}

std::string SpacedHex(const ComfortTelegram& telegram)
{
    std::string text;
    for (int i = 0; i < 12; ++i) {
        char pair[4];
        std::snprintf(pair, sizeof pair, i == 0 ? "%02x" : " %02x", telegram[i]);
        text += pair;
    }
    return text;
}

const char* TypeName(uint8_t type)
{
    static const char* const names[] = {"default",     "dec_val",     "cent_val",   "mil_val",       "byte",   "on_off",
                                        "on_off_high", "double_val",  "triple_val", "little_endian", "mode",   "zeit",
                                        "datum",       "time_domain", "dev_nr",     "err_nr",        "version"};
    return type < sizeof names / sizeof names[0] ? names[type] : "default";
}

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
    int status = ExitFor(identified);

    // The software number and its version, from the first controller of the
    // identification probes that has them.
    for (const IdentificationProbe* probe = IdentificationProbes; probe->elementIndex != 0; ++probe) {
        if (probe->elementIndex != software_number_index)
            continue;
        uint16_t number = 0;
        const RequestResult read = client.Read(probe->canId, software_number_index, number);
        if (read == RequestResult::unreachable) {
            ReportError(client.LastError());
            return exitUnreachable;
        }
        if (read != RequestResult::answered || number == value_not_available)
            continue;
        uint16_t version = 0;
        const RequestResult versionRead = client.Read(probe->canId, software_version_index, version);
        PrintResult(options, probe->canId, ElementRow(software_number_index), true, number, false, "");
        PrintResult(options, probe->canId, ElementRow(software_version_index), versionRead == RequestResult::answered,
                    version, false, RequestResultText(versionRead));
        if (versionRead != RequestResult::answered && status == exitDone)
            status = ExitFor(versionRead);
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
        if (result != RequestResult::answered)
            status = exitUnanswered;
    }
    return status;
}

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
    const ParsedValue parsed = ParseValue(entry.type, valueText);
    if (!parsed.Ok()) {
        ReportUsage(std::string(entry.name) + ": " + ParseErrorMessage(entry.type, valueText, parsed.status));
        return exitUsage;
    }
    if (dryRun) {
        ComfortTelegram telegram{};
        MakeWriteTelegram(controller, entry.index, parsed.value, telegram);
        if (options.json) {
            Json line;
            line["telegram"] = SpacedHex(telegram);
            line["controller"] = IdText(controller);
            line["element"] = entry.name;
            line["index"] = entry.index;
            line["raw"] = parsed.value;
            line["value"] = ValueText(entry.index, parsed.value);
            std::cout << line.dump() << "\n";
        } else {
            std::cout << SpacedHex(telegram) << "\n";
        }
        return exitDone;
    }
    GatewayClient client(options.client);
    const RequestResult written = client.Write(controller, entry.index, parsed.value);
    if (written == RequestResult::unreachable) {
        ReportError(client.LastError());
        return exitUnreachable;
    }
    if (written != RequestResult::answered) {
        PrintResult(options, controller, row, false, 0, false,
                    written == RequestResult::refused ? "write refused" : RequestResultText(written));
        return exitUnanswered;
    }
    // Show what the controller holds now.
    uint16_t readBack = 0;
    const RequestResult read = client.Read(controller, entry.index, readBack);
    if (read == RequestResult::unreachable) {
        ReportError(client.LastError());
        return exitUnreachable;
    }
    if (read != RequestResult::answered) {
        PrintResult(options, controller, row, false, 0, false,
                    std::string("written, read-back: ") + RequestResultText(read));
        return exitUnanswered;
    }
    if (readBack != parsed.value) {
        PrintResult(options, controller, row, false, readBack, false,
                    "written, but the read-back gave " + ValueText(entry.index, readBack));
        return exitUnanswered;
    }
    PrintResult(options, controller, row, true, readBack, false, "");
    return exitDone;
}

namespace {

void PrintRow(const CtlOptions& options, int row)
{
    const ElsterEntry& entry = ElsterTable[row];
    if (options.json) {
        Json line;
        line["index"] = entry.index;
        line["element"] = entry.name;
        line["type"] = TypeName(entry.type);
        std::cout << line.dump() << "\n";
    } else {
        std::printf("%s %-44s %s\n", IndexText(entry.index).c_str(), entry.name, TypeName(entry.type));
    }
}

}  // namespace

int RunFind(const CtlOptions& options, const std::string& pattern)
{
    const std::vector<int> rows = MatchElementRows(pattern);
    for (int row : rows)
        PrintRow(options, row);
    std::fflush(stdout);
    return rows.empty() ? exitUnanswered : exitDone;
}

int RunList(const CtlOptions& options)
{
    for (int row = 0; row < ElsterTableSize; ++row)
        PrintRow(options, row);
    std::fflush(stdout);
    return exitDone;
}

namespace {

const char* TelegramTypeName(int type)
{
    switch (type) {
        case tt_write:
            return "write";
        case tt_read:
            return "read";
        case tt_answer:
            return "answer";
        default:
            return "unknown";
    }
}

}  // namespace

int RunDecode(const CtlOptions& options, const std::vector<std::string>& hex)
{
    std::string text;
    for (const std::string& part : hex)
        text += part + " ";
    ComfortTelegram telegram{};
    if (!TelegramFromHex(text.c_str(), telegram)) {
        ReportUsage("a telegram is 12 bytes as hexadecimal pairs, such as 0d 00 03 01 00 fa 00 0c 00 00 01 17");
        return exitUsage;
    }
    const unsigned sum = Checksum(telegram);
    const unsigned carried = telegram[10] * 256u + telegram[11];
    const bool checksumOk = ChecksumOk(telegram);
    uint16_t replyValue = 0;
    const ReplyKind kind = ClassifyReply(telegram, replyValue);
    std::string replyText;
    if (kind == ReplyKind::positive)
        replyText = "positive reply: done";
    else if (kind == ReplyKind::negative)
        replyText = "negative reply: refused or no answer";
    else if (kind == ReplyKind::value)
        replyText = "value reply " + RawText(replyValue);

    const uint16_t sender = static_cast<uint16_t>((telegram[0] & 0x0F) << 7 | (telegram[1] & 0x0F));
    const uint16_t receiver = static_cast<uint16_t>((telegram[2] & 0x0F) << 7 | (telegram[4] & 0x7F));
    const int type = telegram[3];
    const bool extended = telegram[5] == 0xFA;
    const uint16_t index = extended ? static_cast<uint16_t>(telegram[6] << 8 | telegram[7]) : telegram[5];
    const uint16_t value = extended ? static_cast<uint16_t>(telegram[8] << 8 | telegram[9])
                                    : static_cast<uint16_t>(telegram[6] << 8 | telegram[7]);
    const bool identification = IsIdentificationQuery(telegram);

    if (options.json) {
        Json line;
        line["telegram"] = SpacedHex(telegram);
        if (!replyText.empty()) {
            line["reply"] = replyText;
            if (kind == ReplyKind::value)
                line["raw"] = replyValue;
        } else {
            line["sender"] = IdText(sender);
            line["receiver"] = IdText(receiver);
            line["type"] = TelegramTypeName(type);
            line["form"] = extended ? "extended" : "short";
            line["index"] = index;
            line["element"] = ElementName(index);
            line["raw"] = value;
            line["value"] = ValueText(index, value);
            line["identification_query"] = identification;
        }
        line["checksum"] = sum;
        line["ok"] = checksumOk;
        std::cout << line.dump() << "\n";
        return exitDone;
    }
    std::printf("telegram  %s\n", SpacedHex(telegram).c_str());
    if (!replyText.empty()) {
        std::printf("reply     %s\n", replyText.c_str());
    } else {
        std::printf("sender    %s\n", IdText(sender).c_str());
        std::printf("receiver  %s\n", IdText(receiver).c_str());
        std::printf("type      %d %s\n", type, TelegramTypeName(type));
        std::printf("element   %s %s (%s form)\n", IndexText(index).c_str(), ElementName(index).c_str(),
                    extended ? "extended" : "short");
        std::printf("value     %s %s\n", RawText(value).c_str(), ValueText(index, value).c_str());
        if (identification)
            std::printf("request   identification query\n");
    }
    if (checksumOk)
        std::printf("checksum  0x%04x right\n", carried);
    else
        std::printf("checksum  0x%04x wrong, the sum is 0x%04x\n", carried, sum);
    return exitDone;
}

int RunEncode(const CtlOptions& options, const std::string& kind, const std::string& controllerText,
              const std::string& element, const std::vector<std::string>& value)
{
    if (kind != "read" && kind != "write") {
        ReportUsage("encode builds a read or a write: encode read|write CONTROLLER ELEMENT [VALUE]");
        return exitUsage;
    }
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
    uint16_t raw = 0;
    if (kind == "read") {
        MakeReadTelegram(controller, entry.index, telegram);
    } else {
        const ParsedValue parsed = ParseValue(entry.type, value[0]);
        if (!parsed.Ok()) {
            ReportUsage(std::string(entry.name) + ": " + ParseErrorMessage(entry.type, value[0], parsed.status));
            return exitUsage;
        }
        raw = parsed.value;
        MakeWriteTelegram(controller, entry.index, raw, telegram);
    }
    if (options.json) {
        Json line;
        line["telegram"] = SpacedHex(telegram);
        line["controller"] = IdText(controller);
        line["element"] = entry.name;
        line["index"] = entry.index;
        if (kind == "write") {
            line["raw"] = raw;
            line["value"] = ValueText(entry.index, raw);
        }
        std::cout << line.dump() << "\n";
    } else {
        std::cout << SpacedHex(telegram) << "\n";
    }
    return exitDone;
}
