/*
 * Reads and writes link records as ordered JSON, and checks and invents link names. readEntry and
 * writeEntry convert one entry, with or without its connection and comm settings.
 * LinkList::fromJson passes every entry through readEntry, with settings for all but the first,
 * rejects repeated ids and derives nextId; toMap writes the entries back the same way. Keys the
 * code does not know are gathered into otherKeys on reading and appended after the known ones on
 * writing. validLinkName and uniqueLinkName compare names the same way: trimmed and ignoring case.
 */
#include "model/link_profile.h"

#include "model/json_read.h"

#include <QRegularExpression>
#include <algorithm>
#include <iterator>
#include <string_view>

using namespace json_read;

namespace {
constexpr std::string_view entryKeys[] = {"id", "name", "connection", "comm"};
constexpr std::string_view listKeys[] = {"version", "next_id", "links"};
constexpr long long maxLinkId = LinkList::maxId;

// A linear search over a few keys; the std::string is compared with each string_view.
template <std::size_t N> bool known(const std::string_view (&keys)[N], const std::string& key) {
    return std::find(std::begin(keys), std::end(keys), key) != std::end(keys);
}

// Keys already written win: an unknown key that has the name of one written here is dropped. A
// non-object `others` adds nothing.
void appendOthers(json& j, const json& others) {
    if (!others.is_object())
        return;
    for (auto it = others.begin(); it != others.end(); ++it) {
        if (!j.contains(it.key()))
            j[it.key()] = it.value();
    }
}

// Reports through fail(), naming the key, both when the key is absent and when its value is not an
// object.
const json& object(const json& map, const char* key) {
    if (!has(map, key))
        fail(key, "present");
    const json& value = map[key];
    if (!value.is_object())
        fail(key, "an object");
    return value;
}

// The first link's entry holds its id and name only.
LinkProfile readEntry(const json& map, bool withSettings) {
    if (!map.is_object())
        fail("links", "a list of objects");
    if (!has(map, "id"))
        fail("id", "present");
    if (!has(map, "name"))
        fail("name", "present");
    LinkProfile p;
    const long long id = integer(map["id"], "id");
    // Checked as a long long before narrowing, so a negative or too large value is refused instead
    // of wrapping into a valid quint32.
    if (id < 1 || id > maxLinkId)
        fail("id", "a link id");
    p.id = static_cast<quint32>(id);
    p.name = QString::fromStdString(string(map["name"], "name"));
    if (withSettings) {
        p.connection = ConnectionSettings::fromJson(object(map, "connection"));
        // A TCP link that has an address but no port is refused here, because
        // ConnectionSettings::fromJson does not refuse it.
        if (p.connection.connType == ConnectionType::tcp && p.connection.ipAddr &&
            !p.connection.ipPort)
            throw std::runtime_error("TCP settings with an address but without a port");
        p.comm = CommSettings::fromJson(object(map, "comm"));
    }
    // "connection" and "comm" are among entryKeys, so in the first link's entry they are neither
    // read nor kept in otherKeys, and they are not written back.
    for (auto it = map.begin(); it != map.end(); ++it) {
        if (!known(entryKeys, it.key()))
            p.otherKeys[it.key()] = it.value();
    }
    return p;
}

json writeEntry(const LinkProfile& p, bool withSettings) {
    json j = json::object();
    j["id"] = p.id;
    j["name"] = p.name.toStdString();
    if (withSettings) {
        j["connection"] = p.connection.toMap();
        j["comm"] = p.comm.toMap();
    }
    appendOthers(j, p.otherKeys);
    return j;
}

// Counts code points rather than UTF-16 units, so a character outside the BMP, which takes a
// surrogate pair, counts as one.
int codePoints(const QString& s) {
    return static_cast<int>(s.toUcs4().size());
}

// `s` cut to at most `max` characters, a surrogate pair never split.
QString cut(const QString& s, int max) {
    if (codePoints(s) <= max)
        return s;
    QString out;
    int count = 0;
    // `count` advances once per code point. A high surrogate at the very end of the string, with
    // no unit after it, is taken alone.
    for (qsizetype i = 0; i < s.size() && count < max; ++count) {
        const qsizetype width = s[i].isHighSurrogate() && i + 1 < s.size() ? 2 : 1;
        out += s.mid(i, width);
        i += width;
    }
    // Trimmed, so a cut that ends just after a space leaves no trailing space. For example,
    // "Reader  X" cut to 7 gives "Reader " and then "Reader", which is shorter than `max`.
    return out.trimmed();
}

// Only `others` is trimmed here; callers pass `name` already trimmed.
bool taken(const QString& name, const QStringList& others) {
    return std::any_of(others.begin(), others.end(), [&](const QString& other) {
        return QString::compare(other.trimmed(), name, Qt::CaseInsensitive) == 0;
    });
}
} // namespace

LinkProfile LinkProfile::fromJson(const json& map) {
    return readEntry(map, true);
}

json LinkProfile::toMap() const {
    return writeEntry(*this, true);
}

LinkList LinkList::fromJson(const json& map) {
    LinkList list;
    // "version" is optional. Any value from 1 to INT_MAX is kept, including a number above
    // currentVersion.
    if (has(map, "version")) {
        const long long version = integer(map["version"], "version");
        if (version < 1 || version > INT_MAX)
            fail("version", "a format version");
        list.version = static_cast<int>(version);
    }
    if (!has(map, "links") || !map["links"].is_array() || map["links"].empty())
        fail("links", "a list of links");
    quint32 highest = 0;
    for (const json& entry : map["links"]) {
        // `!list.links.empty()` is false for the first entry only, so only that entry is read
        // without settings.
        LinkProfile p = readEntry(entry, !list.links.empty());
        if (std::any_of(list.links.begin(), list.links.end(),
                        [&](const LinkProfile& o) { return o.id == p.id; }))
            throw std::runtime_error("link id " + std::to_string(p.id) + " is used twice");
        highest = std::max(highest, p.id);
        list.links.push_back(std::move(p));
    }
    // highest is at most maxId, so highest + 1 cannot overflow quint32.
    list.nextId = highest + 1;
    if (has(map, "next_id")) {
        const long long next = integer(map["next_id"], "next_id");
        // maxId + 1 is allowed: it is the next id after a link with the largest id.
        if (next < 1 || next > maxLinkId + 1)
            fail("next_id", "a link id");
        // A stored next_id can only raise the derived value. With ids 1 and 3, a next_id of 2
        // gives 4, and a next_id of 9 gives 9.
        list.nextId = std::max(list.nextId, static_cast<quint32>(next));
    }
    for (auto it = map.begin(); it != map.end(); ++it) {
        if (!known(listKeys, it.key()))
            list.otherKeys[it.key()] = it.value();
    }
    return list;
}

json LinkList::toMap() const {
    json j = json::object();
    j["version"] = version;
    j["next_id"] = nextId;
    json entries = json::array();
    for (std::size_t i = 0; i < links.size(); ++i)
        entries.push_back(writeEntry(links[i], i > 0));
    j["links"] = std::move(entries);
    appendOthers(j, otherKeys);
    return j;
}

QString validLinkName(const QString& name, const QStringList& others) {
    // The checks run in order, and the first one that fails gives the message. Lengths and
    // comparisons use the trimmed text.
    const QString trimmed = name.trimmed();
    if (trimmed.isEmpty())
        return QStringLiteral("A link needs a name");
    if (codePoints(trimmed) > LinkList::maxNameLength)
        return QStringLiteral("A link's name has at most %1 characters")
            .arg(LinkList::maxNameLength);
    for (const char32_t c : trimmed.toUcs4()) {
        const QChar::Category category = QChar::category(c);
        // Tab and other C0 and C1 codes fall under Other_Control. Line and paragraph separators
        // are refused as well.
        if (category == QChar::Other_Control || category == QChar::Separator_Line ||
            category == QChar::Separator_Paragraph)
            return QStringLiteral("A link's name cannot hold control characters");
    }
    for (const QString& other : others) {
        if (QString::compare(other.trimmed(), trimmed, Qt::CaseInsensitive) == 0)
            return QStringLiteral("A link named \"%1\" already exists").arg(other.trimmed());
    }
    return {};
}

QString uniqueLinkName(const QString& base, const QStringList& others) {
    QString stem = cut(base.trimmed(), LinkList::maxNameLength);
    // An empty or all-space base becomes "Link" before any numbering.
    if (stem.isEmpty())
        stem = QStringLiteral("Link");
    if (!taken(stem, others))
        return stem;
    quint64 number = 2;
    // The number may have at most nine digits, so toULongLong cannot overflow. "Reader 2"
    // continues with stem "Reader" and number 3. "Reader 0" and "Reader 1" start at 2 because of
    // the max.
    static const QRegularExpression numbered(QStringLiteral(R"(^(.*\S) ([0-9]{1,9})$)"));
    if (const QRegularExpressionMatch m = numbered.match(stem); m.hasMatch()) {
        stem = m.captured(1);
        number = std::max<quint64>(2, m.captured(2).toULongLong() + 1);
    }
    for (;; ++number) {
        const QString suffix = QStringLiteral(" %1").arg(number);
        // The stem is shortened so that stem plus suffix stays within maxNameLength. The suffix is
        // ASCII, so its QChar count equals its code point count.
        QString candidate =
            cut(stem, LinkList::maxNameLength - static_cast<int>(suffix.size())) + suffix;
        if (!taken(candidate, others))
            return candidate;
    }
}
