#pragma once

#include "app/app_root.h"
#include "core/notice_queue.h"
#include "model/connection_settings.h"
#include "pages/command/command_editor.h"
#include "pages/command/command_editor_field.h"
#include "state/comm_settings_store.h"
#include "state/command_file_store.h"
#include "state/device_connection.h"
#include "state/program_settings_store.h"
#include "state/view_settings_store.h"
#include "support/fake_platform.h"
#include "support/pty_serial_port_api.h"

#include <QDir>
#include <QFile>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>
#include <memory>
#include <qcoro/qcorotask.h>

// A root over a fake platform whose program settings have finished
// loading, with no file open, and a QTcpServer on 127.0.0.1 as the device
// (commands end with LF, so each received line is one command).
struct EditorFixture {
    std::unique_ptr<FakePlatform> platform;
    std::unique_ptr<AppRoot> root;
    std::unique_ptr<QTcpServer> server;
    QPointer<QTcpSocket> peer;
    QByteArray received;

    void create() {
        received.clear();
        peer = nullptr;
        platform = std::make_unique<FakePlatform>();
        root = std::make_unique<AppRoot>(*platform, std::make_shared<PtySerialPortApi>());
        root->start();
        root->noticeQueue().setHostAttached(true);
        ProgramSettingsStore& settings = root->programSettingsStore();
        QTRY_VERIFY_WITH_TIMEOUT(settings.isLoaded(), 10000);
        // Start-up opened "New file"; the tests start from no file.
        while (!store().files().empty())
            store().closeFile(store().files().front());

        server = std::make_unique<QTcpServer>();
        if (!server->listen(QHostAddress::LocalHost, 0))
            qFatal("cannot listen");
        QObject::connect(server.get(), &QTcpServer::newConnection, server.get(), [this] {
            peer = server->nextPendingConnection();
            QObject::connect(peer.data(), &QTcpSocket::readyRead, peer.data(),
                             [this] { received += peer->readAll(); });
        });
        root->commSettingsStore().txLineEnding(LineEnding::lf);
        QCoro::waitFor(root->deviceConnection().setConnectionSettings(
            ConnectionSettings(ConnectionType::tcp, 115200, QStringLiteral("127.0.0.1"),
                               server->serverPort()),
            false));
    }

    void destroy() {
        if (root && root->deviceConnection().connectionState() == DeviceConnectionState::connected)
            QCoro::waitFor(root->deviceConnection().close());
        root.reset();
        server.reset();
        platform.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    CommandFileStore& store() { return root->commandFileStore(); }
    ViewSettingsStore& view() { return root->viewSettingsStore(); }
    QString commandsFolder() const { return platform->appDir() + "commands/"; }
    // Where a look at a widget is saved: OSTRILO_SCREENSHOTS when set, else
    // the test's own temporary folder.
    QString screenshotPath(const QString& name) const {
        QString folder = qEnvironmentVariable("OSTRILO_SCREENSHOTS", platform->appDir());
        QDir().mkpath(folder);
        if (!folder.endsWith(u'/'))
            folder += u'/';
        return folder + name;
    }

    // Writes a command file with these payloads and opens it (selected).
    CommandFilePtr open(const QString& fileName, const QList<QByteArray>& payloads) {
        CommandFile file(fileName, commandsFolder() + fileName + ".json");
        CmdLines lines;
        qint64 no = 1;
        for (const QByteArray& p : payloads)
            lines.push_back(CommandLine{no++, p});
        file.cmdLines = std::make_shared<const CmdLines>(std::move(lines));
        QDir().mkpath(commandsFolder());
        QFile out(file.path);
        if (!out.open(QIODevice::WriteOnly) || out.write(file.toBytes()) < 0)
            qFatal("cannot write command file");
        out.close();
        QCoro::waitFor(store().loadFile(file.path));
        // A large file is read on the file worker; the tests start from its
        // content (a sanitizer build on a busy machine may take a minute).
        CommandFilePtr opened = store().selectedFile();
        if (!QTest::qWaitFor([&] { return !opened || !opened->loading; }, 120000))
            qFatal("command file still loading");
        return opened;
    }

    QList<QByteArray> payloads(const CommandFilePtr& file) const {
        QList<QByteArray> out;
        if (file && file->cmdLines)
            for (const CommandLine& line : *file->cmdLines)
                out << line.payload;
        return out;
    }

    // The commands received so far, one per LF.
    QStringList commands() const {
        QStringList out = QString::fromLatin1(received).split(u'\n');
        out.removeLast();
        return out;
    }
};
