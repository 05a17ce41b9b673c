/*
 * Converts command lines between typed text, JSON objects and byte payloads. Each path keeps only
 * the low byte of every UTF-16 unit, and toMap writes the payload back as Latin-1, so a read
 * followed by a write returns the same bytes.
 */
#include "model/cmd_line.h"

#include "model/json_read.h"

#include <limits>

const QString CmdLine::commentPattern =
    QStringLiteral(R"((\/\/(.*?)(\n|$))|((?<!\\)#(.*?)(\n|$)))");

namespace {

// Keeps bits 0-7 of each unit: U+00E9 gives 0xE9, and U+0141 gives 0x41.
QByteArray lowBytes(QStringView text) {
    QByteArray bytes(text.size(), Qt::Uninitialized);
    for (qsizetype i = 0; i < text.size(); ++i)
        bytes[i] = static_cast<char>(text[i].unicode() & 0xFF);
    return bytes;
}

} // namespace

CmdLine CmdLine::fromString(qint64 lineNo, QStringView text) {
    return {lineNo, lowBytes(text)};
}

CmdLine CmdLine::fromJson(const nlohmann::ordered_json& map) {
    if (!map.is_object())
        json_read::fail("cmdLines", "an array of objects");
    const auto no = map.find("lineNo");
    // Rejects unsigned values above the qint64 maximum, such as 2^63, so the get<qint64> below
    // cannot wrap; negative numbers pass.
    if (no == map.end() || !no->is_number_integer() ||
        (no->is_number_unsigned() &&
         no->get<std::uint64_t>() > std::uint64_t(std::numeric_limits<qint64>::max())))
        json_read::fail("lineNo", "an integer");
    const auto payload = map.find("payload");
    if (payload == map.end() || !payload->is_string())
        json_read::fail("payload", "a string");
    const std::string& utf8 = payload->get_ref<const std::string&>();
    const QString text = QString::fromUtf8(utf8.data(), qsizetype(utf8.size()));
    return {no->get<qint64>(), lowBytes(text)};
}

nlohmann::ordered_json CmdLine::toMap() const {
    nlohmann::ordered_json map = nlohmann::ordered_json::object();
    map["lineNo"] = lineNo;
    // Bytes 80-FF travel as U+0080-U+00FF, UTF-8 encoded.
    map["payload"] = QString::fromLatin1(payload).toStdString();
    return map;
}
