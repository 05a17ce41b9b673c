#pragma once

// Shared by the settings dialog tests: the real shell on screen with a
// pseudo-terminal serial seam, and user-level helpers for lists and clicks.

#include "app/app_root.h"
#include "core/notice_queue.h"
#include "support/fake_platform.h"
#include "support/pty_serial_port_api.h"
#include "ui/app_shell.h"
#include "ui/dialog_overlay.h"
#include "ui/dialogs.h"
#include "ui/theme_mode.h"
#include "ui/theme_style.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QTemporaryDir>
#include <QtTest>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <utility>

namespace popup_test {

// The shell with an empty home page; notices are collected.
struct Harness {
    FakePlatform platform;
    QTemporaryDir logs;
    std::shared_ptr<PtySerialPortApi> serial = std::make_shared<PtySerialPortApi>();
    std::unique_ptr<AppRoot> root;
    std::unique_ptr<AppShell> app;
    QStringList notices;

    explicit Harness(const QStringList& ports = {}) {
        ThemeStyle::setSystemDarkProbe([] { return false; });
        for (const QString& name : ports)
            serial->addPort(name);
        makeRoot();
    }
    // The holders read their files when the root creates them, as at a start.
    void makeRoot() {
        root = std::make_unique<AppRoot>(platform, serial);
        QObject::connect(&root->noticeQueue(), &NoticeQueue::noticeRaised,
                         [this](const Notice& n) { notices << n.text; });
    }
    ~Harness() {
        app.reset();
        root.reset();
        // The connector hands its link to deleteLater; it still uses the
        // serial seam while it goes, so let it go before the seam does.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // Writes a settings file, then starts over so the holders read it.
    void writeSettings(const QString& fileName, const QByteArray& json) {
        QDir().mkpath(platform.appDir());
        {
            QFile f(platform.appDir() + fileName);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(json);
        }
        Q_ASSERT(!app);
        root.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        makeRoot();
    }
    QByteArray readSettings(const QString& fileName) const {
        // Writes go through the file worker: what it has queued lands first.
        root->fileWorker().waitUntilIdle();
        QFile f(platform.appDir() + fileName);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    void show(ThemeMode mode = ThemeMode::light) {
        root->themeModeSetting().setValue(mode);
        app = std::make_unique<AppShell>(
            root->holdersFor<AppShell>(), QStringLiteral("Ostrilo 2"),
            [](QWidget* shell) { return new QWidget(shell); }, logs.path() + "/");
        app->resize(900, 700);
        app->show();
        QVERIFY(QTest::qWaitForWindowExposed(app.get()));
        app->ensureHome();
    }
    QWidget* home() const { return app->home(); }
    DialogOverlay* overlay() const { return DialogOverlay::topMost(home()); }
};

// Opens `popup` in the window's dialog frame the way the icon bar does and
// runs `afterClose` once it has closed in whatever way (followed through the
// frame's finished signal, directly).
inline void openDialog(QWidget* context, QWidget* popup, std::function<void()> afterClose,
                       bool* closed) {
    [[maybe_unused]] auto shown = showModalDialog(context, popup);
    DialogOverlay* overlay = DialogOverlay::topMost(context);
    QVERIFY(overlay && overlay->content() == popup);
    QObject::connect(overlay, &DialogOverlay::finished, overlay,
                     [afterClose = std::move(afterClose), closed] {
                         if (afterClose)
                             afterClose();
                         *closed = true;
                     });
}

// Picks the entry shown as `text` the way a user does: open the list, click it.
inline void choose(QComboBox* list, const QString& text) {
    const int index = list->findText(text);
    QVERIFY2(index >= 0, qPrintable(text));
    QVERIFY(list->isEnabled());
    list->showPopup();
    QAbstractItemView* view = list->view();
    QTRY_VERIFY(view->isVisible());
    const QRect item = view->visualRect(view->model()->index(index, 0));
    QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::NoModifier, item.center());
    QTRY_VERIFY(!view->isVisible());
    QCOMPARE(list->currentText(), text);
}

inline QStringList entries(const QComboBox* list) {
    QStringList texts;
    for (int i = 0; i < list->count(); ++i)
        texts << list->itemText(i);
    return texts;
}

inline void click(QWidget* w) {
    QVERIFY(w->isVisible());
    QTest::mouseClick(w, Qt::LeftButton, Qt::NoModifier, w->rect().center());
}

// Clicks the dimmed area in a corner, outside the dialog card.
inline void clickOutside(DialogOverlay* overlay) {
    QVERIFY(overlay);
    const QPoint corner(4, 4);
    QVERIFY(!overlay->content()->geometry().contains(corner));
    QTest::mouseClick(overlay, Qt::LeftButton, Qt::NoModifier, corner);
}

inline nlohmann::json parse(const QByteArray& bytes) {
    return nlohmann::json::parse(bytes.toStdString());
}

} // namespace popup_test
