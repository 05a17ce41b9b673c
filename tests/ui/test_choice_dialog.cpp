// The choice dialog with real clicks and keys: it yields the button pressed,
// Enter presses the first, and a dismissal yields -1.
#include "app/app_root.h"
#include "support/fake_platform.h"
#include "support/pty_serial_port_api.h"
#include "ui/app_shell.h"
#include "ui/dialog_overlay.h"
#include "ui/dialogs.h"

#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>
#include <memory>
#include <optional>

namespace {
// Awaits the dialog's task and stores its answer, so the test can wait for result with QTRY_VERIFY
// while the event loop runs.
QCoro::Task<void> storeChoice(QCoro::Task<int> task, std::optional<int>* out) {
    *out = co_await std::move(task);
}
} // namespace

class TestChoiceDialog : public QObject {
    Q_OBJECT

    FakePlatform platform;
    QTemporaryDir logs;
    std::unique_ptr<AppRoot> root;
    std::unique_ptr<AppShell> shell;

private Q_SLOTS:
    void init() {
        // A fresh AppRoot for each test function; the pty API gets no ports, so no serial device
        // is involved.
        root = std::make_unique<AppRoot>(platform, std::make_shared<PtySerialPortApi>());
        shell = std::make_unique<AppShell>(
            root->holdersFor<AppShell>(), QStringLiteral("Shell"),
            [](QWidget* s) { return new QWidget(s); }, logs.path() + "/");
        shell->resize(800, 600);
        shell->show();
        QVERIFY(QTest::qWaitForWindowExposed(shell.get()));
    }
    // The shell goes before the root it was built from.
    void cleanup() {
        shell.reset();
        root.reset();
    }

    // Each row names an input and the index expected: "click N" presses the button named choiceN,
    // Enter presses the first (0), and Escape or a click at (5,5) on the overlay dismisses with
    // -1.
    void answers_data() {
        QTest::addColumn<QString>("how");
        QTest::addColumn<int>("expected");
        QTest::newRow("click first") << "click 0" << 0;
        QTest::newRow("click second") << "click 1" << 1;
        QTest::newRow("click third") << "click 2" << 2;
        QTest::newRow("enter") << "enter" << 0;
        QTest::newRow("escape") << "escape" << -1;
        QTest::newRow("click outside") << "outside" << -1;
    }
    void answers() {
        QFETCH(QString, how);
        QFETCH(int, expected);
        std::optional<int> result;
        storeChoice(showChoiceDialog(shell->home(), "Some changes could not be saved",
                                     "Could not save a: No space left on device",
                                     {"Retry", "Quit without saving", "Cancel"}),
                    &result);
        // The dialog appears on an overlay over the shell; finding none after the answer proves it
        // closed.
        DialogOverlay* overlay = DialogOverlay::topMost(shell.get());
        QVERIFY(overlay);
        QStringList texts;
        for (QLabel* l : overlay->findChildren<QLabel*>())
            texts << l->text();
        QVERIFY(texts.contains("Could not save a: No space left on device"));
        // Buttons are named choice0, choice1 and so on in the order given, checked here with the
        // middle one.
        QCOMPARE(overlay->findChild<QPushButton*>("choice1")->text(), "Quit without saving");
        if (how.startsWith("click ")) {
            auto* button = overlay->findChild<QPushButton*>("choice" + how.mid(6));
            QVERIFY(button);
            QTest::mouseClick(button, Qt::LeftButton, Qt::NoModifier, button->rect().center());
        } else if (how == "outside") {
            QTest::mouseClick(overlay, Qt::LeftButton, Qt::NoModifier, QPoint(5, 5));
        } else {
            // Keys go to the focused widget, so the test waits until some widget has focus before
            // sending one.
            QTRY_VERIFY(QApplication::focusWidget());
            QTest::keyClick(QApplication::focusWidget(),
                            how == "enter" ? Qt::Key_Return : Qt::Key_Escape);
        }
        // The answer arrives through the coroutine after more event processing, hence the retrying
        // check.
        QTRY_VERIFY(result.has_value());
        QCOMPARE(*result, expected);
        QTRY_VERIFY(!DialogOverlay::topMost(shell.get()));
    }
};

QTEST_MAIN(TestChoiceDialog)
#include "test_choice_dialog.moc"
