#pragma once

#include "model/connection_settings.h"

#include <QObject>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <sys/socket.h>

// A device on loopback TCP: takes one client at a time and records what it got.
struct LoopbackPeer : QObject {
    QTcpServer server;
    QPointer<QTcpSocket> socket;
    QByteArray got;
    int accepted = 0;
    LoopbackPeer() {
        server.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&server, &QTcpServer::newConnection, this, [this] {
            socket = server.nextPendingConnection();
            ++accepted;
            QObject::connect(socket.data(), &QTcpSocket::readyRead, this,
                             [this] { got += socket->readAll(); });
        });
    }
    ConnectionSettings settings() const {
        return ConnectionSettings(ConnectionType::tcp, 115200, QStringLiteral("127.0.0.1"),
                                  server.serverPort());
    }
    // A device reset: the connection ends with RST.
    void reset() {
        const linger hard{1, 0};
        ::setsockopt(int(socket->socketDescriptor()), SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
        socket->abort();
    }
};
