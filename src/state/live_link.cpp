/*
 * Finds a session link's name by its log number, falling back to the default name.
 */
#include "state/live_link.h"

#include "state/response_export.h"

QString linkNameOf(const std::vector<std::unique_ptr<LiveLink>>& links, quint8 number) {
    for (const auto& link : links)
        if (link->number() == number && !link->name().isEmpty())
            return link->name();
    return ResponseExport::defaultLinkName(number);
}
