#pragma once

#include "device/comm/rx_stream.h"

#include <cstring>
#include <memory>
#include <vector>

// What a link's I/O thread hands over for one read of `bytes`, as
// DeviceConnection::received carries it: for the terminal, or for the log
// without any line closed.
inline std::vector<RxPiece> receivedPieces(QByteArrayView bytes, bool terminal) {
    auto buffer = std::make_shared<RxBuffer>(bytes.size());
    std::memcpy(buffer->data(), bytes.data(), size_t(bytes.size()));
    RxPiece piece;
    piece.terminal = terminal;
    piece.receivedBytes = bytes.size();
    piece.reads.push_back({buffer, 0, bytes.size(), 0});
    std::vector<RxPiece> pieces;
    pieces.push_back(std::move(piece));
    return pieces;
}
