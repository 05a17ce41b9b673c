#pragma once

// Events of a device connection.
enum class LinkEvent {
    // Once, after the connection was opened and the device listens.
    connectEvent,
    // The received-data stream reported an error: the link failed while open.
    disconnectEvent,
    // The received-data stream ended.
    finishedEvent,
};
