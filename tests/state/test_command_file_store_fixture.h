/*
 * Builds and tears down a full application root over a fake platform for the command file store
 * tests, and offers helpers for raw file access and for the stored settings. create and destroy
 * are called in pairs, once per test. The notice spy is attached after start, so errorTexts sees
 * only notices raised after that. storedSettings first waits for the file worker, so a settings
 * write queued by an earlier store call is on disk before it is read.
 */
#pragma once

#include "app/app_root.h"
#include "core/notice_queue.h"
#include "core/settings_file.h"
#include "state/command_file_store.h"
#include "state/program_settings_store.h"
#include "support/fake_platform.h"
#include "support/pty_serial_port_api.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QtTest>
#include <memory>

// A fresh root over a fake platform with its own temporary documents
// folder, notices attached so they can be observed.
struct CommandStoreFixture {
    // Owns the fake platform the root refers to, so it must outlive the root.
    std::unique_ptr<FakePlatform> platform;
    std::unique_ptr<AppRoot> root;
    // Records every noticeRaised signal together with its Notice argument.
    std::unique_ptr<QSignalSpy> notices;

    void create() {
        // The old root goes before its platform is replaced, because it refers to that platform.
        root.reset();
        platform = std::make_unique<FakePlatform>();
        root = std::make_unique<AppRoot>(*platform, std::make_shared<PtySerialPortApi>());
        root->start();
        root->noticeQueue().setHostAttached(true);
        // Created after start, so notices raised during start-up are not recorded.
        notices = std::make_unique<QSignalSpy>(&root->noticeQueue(), &NoticeQueue::noticeRaised);
    }
    void destroy() {
        // Reverse order of creation: the spy watches the root's queue, and the root uses the
        // platform.
        notices.reset();
        root.reset();
        platform.reset();
    }

    ProgramSettingsStore& settings() { return root->programSettingsStore(); }
    CommandFileStore& store() { return root->commandFileStore(); }
    QString commands() const { return platform->appDir() + "commands/"; }
    QString settingsPath() const { return platform->appDir() + "program_settings.json"; }

    // The first error notice texts raised so far.
    QStringList errorTexts() const {
        QStringList out;
        for (const auto& args : *notices) {
            const auto n = args.at(0).value<Notice>();
            // Only error notices are kept; all others are skipped.
            if (n.isError)
                out << n.text;
        }
        return out;
    }

    static void writeText(const QString& path, const QByteArray& bytes) {
        // Creates missing parent folders first, so tests can write into a commands folder that
        // does not exist yet.
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile f(path);
        // A failed open or a short write ends the whole run, since later checks would mean
        // nothing.
        if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size())
            qFatal("cannot write %s", qPrintable(path));
    }
    static QByteArray readText(const QString& path) {
        QFile f(path);
        // A missing or unreadable file reads as empty rather than failing.
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    // A valid command file with one line holding `payload`.
    QString writeCommandFile(const QString& fileName, const QByteArray& payload) {
        QString path = commands() + fileName;
        // The payload goes into the JSON unescaped, so it must not contain quotes or backslashes.
        writeText(path, R"({"cmdLines":[{"lineNo":1,"payload":")" + payload +
                            R"("}],"scrollPosition":0.0})");
        return path;
    }
    // Lets the file worker finish what is queued and hand its outcomes back.
    void settle() const {
        // Without a root there is no worker to wait for.
        if (root)
            root->fileWorker().waitUntilIdle();
    }
    nlohmann::ordered_json storedSettings() const {
        settle();
        // A missing or unreadable settings file gives a null JSON value, so indexing into it
        // yields null entries rather than stopping the test.
        return SettingsFile::readObject(settingsPath()).value_or(nlohmann::ordered_json());
    }
    static CmdLines lines(std::initializer_list<const char*> texts) {
        CmdLines out;
        // Line numbers start at 1 and rise by one per text.
        qint64 no = 1;
        for (const char* t : texts)
            out.push_back(CommandLine::fromString(no++, QString::fromLatin1(t)));
        return out;
    }
};
