#pragma once

#include "model/comm_settings.h"
#include "model/connection_settings.h"

#include <QString>
#include <QStringList>
#include <nlohmann/json.hpp>
#include <vector>

// One named device link: where it connects and how text is framed on it.
struct LinkProfile {
    // Never 0; never given to another link of the same file.
    quint32 id = 0;
    QString name;
    ConnectionSettings connection;
    CommSettings comm;
    // Keys this version does not know, in their order: written back after the
    // known ones, so a later version's settings survive.
    nlohmann::ordered_json otherKeys = nlohmann::ordered_json::object();

    // A whole entry: "id", "name", "connection", "comm". Throws
    // std::runtime_error on a format violation.
    static LinkProfile fromJson(const nlohmann::ordered_json& map);
    nlohmann::ordered_json toMap() const;

    bool operator==(const LinkProfile&) const = default;
};

// The record of "links.json": every link, in order. The first link's
// connection and communication settings are not part of it: they stay in
// "connection_settings.json" and "comm_settings.json", which older versions
// read. Its entry holds its id and name only; a "connection" or "comm" there
// is not read (the older files are what counts) and not written back.
struct LinkList {
    static constexpr int currentVersion = 1;
    static constexpr int maxNameLength = 40;
    // Kept within what every JSON reader holds exactly.
    static constexpr quint32 maxId = 0x7FFFFFFF;

    // The format's version as read (a later version's number is kept).
    int version = currentVersion;
    // Never empty once read.
    std::vector<LinkProfile> links;
    // The id the next new link takes: ids of removed links are not given again.
    quint32 nextId = 1;
    nlohmann::ordered_json otherKeys = nlohmann::ordered_json::object();

    // Throws std::runtime_error on a format violation: no links, an entry
    // that is not a link, an id that is 0, too large or repeated. Names are
    // taken as they are (a later version may allow others). nextId is at
    // least one above every id.
    static LinkList fromJson(const nlohmann::ordered_json& map);
    nlohmann::ordered_json toMap() const;

    bool operator==(const LinkList&) const = default;
};

// Empty when `name` may name a link beside links named `others`, otherwise
// the reason, as the dialog shows it. The name counts trimmed: not empty, at
// most LinkList::maxNameLength characters, no control characters, and not
// one of `others` ignoring case.
QString validLinkName(const QString& name, const QStringList& others);

// `base` (trimmed) when no link of `others` has that name, otherwise the first
// free one of "base 2", "base 3"... ("Reader 2" goes on with "Reader 3"),
// shortened to stay within the length limit.
QString uniqueLinkName(const QString& base, const QStringList& others);
