#include "app/app_root.h"
#include "pages/response/filter_dialog.h"
#include "pages/response/response_filter.h"
#include "pages/response/response_window.h"
#include "pages/response/response_window_view.h"
#include "state/comm_settings_store.h"
#include "state/response_log.h"
#include "state/view_settings_store.h"
#include "support/fake_platform.h"
#include "support/pty_serial_port_api.h"
#include "ui/dialog_overlay.h"
#include "ui/theme.h"
#include "ui/toggle_switch.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>
#include <memory>

class TestResponseFilter : public QObject {
    Q_OBJECT

    std::unique_ptr<FakePlatform> m_platform;
    std::unique_ptr<AppRoot> m_registry;
    std::unique_ptr<QWidget> m_host;
    ResponseFilter* m_filter = nullptr;
    ResponseWindow* m_window = nullptr;

    ResponseLog& data() { return m_registry->responseLog(); }
    QStringList shown() {
        m_window->view()->refreshNow();
        QStringList texts;
        for (qsizetype i = 0; i < m_window->view()->shownCount(); ++i)
            texts << m_window->view()->entryText(i);
        return texts;
    }
    // The colour of the underline in the middle of the bar.
    QRgb underline() {
        const QImage image = m_filter->grab().toImage();
        return image.pixel(image.width() / 2, image.height() - 1);
    }

private Q_SLOTS:
    void init() {
        m_platform = std::make_unique<FakePlatform>();
        m_registry = std::make_unique<AppRoot>(*m_platform, std::make_shared<PtySerialPortApi>());
        m_registry->commSettingsStore().rxLineEnding(LineEnding::lf);
        m_registry->viewSettingsStore().tsFormat(TimestampFormat::none);
        m_host = std::make_unique<QWidget>();
        auto* layout = new QVBoxLayout(m_host.get());
        m_filter = new ResponseFilter(*m_registry, m_host.get());
        m_window = new ResponseWindow(*m_registry, m_host.get());
        layout->addWidget(m_filter);
        layout->addWidget(m_window);
        m_host->resize(500, 400);
        m_host->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_host.get()));
        data().handleData("OK\nok\nERROR\nA\nB\n");
    }
    void cleanup() {
        m_host.reset();
        m_registry.reset();
        m_platform.reset();
    }

    void typingSequence() {
        QCOMPARE(m_filter->height(), ResponseFilter::barHeight);
        QCOMPARE(m_filter->field()->placeholderText(), QStringLiteral("Filter"));
        const QRgb normal = underline();
        const QRgb error = lightTheme().error.rgb();
        QVERIFY(normal != error);

        QTest::keyClick(m_filter->field(), 'O');
        QCOMPARE(data().rxFilter(), QStringLiteral("O"));
        QVERIFY(!m_filter->showsError());
        QTest::keyClick(m_filter->field(), 'K');
        QCOMPARE(data().rxFilter(), QStringLiteral("OK"));
        QVERIFY(!m_filter->showsError());
        QCOMPARE(shown(), QStringList({"OK"}));

        QTest::keyClicks(m_filter->field(), "(");
        QCOMPARE(m_filter->field()->text(), QStringLiteral("OK("));
        QCOMPARE(data().rxFilter(), QStringLiteral("OK"));
        QVERIFY(m_filter->showsError());
        QCOMPARE(underline(), error);
        QCOMPARE(shown(), QStringList({"OK"}));
        // Also without the focus.
        m_window->view()->setFocus();
        QCOMPARE(underline(), error);

        m_filter->field()->setFocus();
        QTest::keyClick(m_filter->field(), Qt::Key_Backspace);
        QCOMPARE(data().rxFilter(), QStringLiteral("OK"));
        QVERIFY(!m_filter->showsError());
        QVERIFY(underline() != error);

        // Clearing sets the empty pattern and is not refilled.
        QTest::keyClick(m_filter->field(), Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(m_filter->field(), Qt::Key_Delete);
        QCOMPARE(data().rxFilter(), QString());
        QCOMPARE(m_filter->field()->text(), QString());
        QVERIFY(!m_filter->showsError());
        QCOMPARE(shown().size(), 5);
    }

    void rebuiltBarShowsThePatternInForce() {
        QTest::keyClicks(m_filter->field(), "ERR");
        QCOMPARE(data().rxFilter(), QStringLiteral("ERR"));
        ResponseFilter rebuilt(*m_registry);
        QCOMPARE(rebuilt.field()->text(), QStringLiteral("ERR"));
        QVERIFY(!rebuilt.showsError());
    }

    void hexFormMatches() {
        QTest::keyClicks(m_filter->field(), "4F4B");
        QCOMPARE(shown(), QStringList({"OK"}));
    }

    void threeSwitches() {
        QTest::mouseClick(m_filter->settingsButton(), Qt::LeftButton);
        DialogOverlay* overlay = DialogOverlay::topMost(m_host.get());
        QVERIFY(overlay);
        auto* popup = qobject_cast<FilterDialog*>(overlay->content());
        QVERIFY(popup);
        QStringList labels;
        for (QLabel* label : popup->findChildren<QLabel*>())
            labels << label->text();
        QVERIFY(labels.contains(QStringLiteral("Filter settings")));
        QVERIFY(labels.contains(QStringLiteral("Case sensitive:")));
        QVERIFY(labels.contains(QStringLiteral("Unicode:")));
        QVERIFY(labels.contains(QStringLiteral("Dot all:")));
        QVERIFY(popup->findChildren<QPushButton*>().isEmpty());

        QVERIFY(popup->caseSensitiveSwitch()->isChecked());
        QVERIFY(!popup->unicodeSwitch()->isChecked());
        QVERIFY(!popup->dotAllSwitch()->isChecked());

        // No pattern yet: an option sets the empty pattern, nothing disappears.
        QTest::mouseClick(popup->unicodeSwitch(), Qt::LeftButton);
        QVERIFY(data().isFilterUnicode());
        QVERIFY(popup->unicodeSwitch()->isChecked());
        QVERIFY(data().filterExpression().has_value());
        QCOMPARE(shown().size(), 5);

        m_filter->field()->setText(QString()); // keep the typed text in sync below
        data().rxFilter(QStringLiteral("ok"));
        QCOMPARE(shown(), QStringList({"ok"}));
        QTest::mouseClick(popup->caseSensitiveSwitch(), Qt::LeftButton);
        QVERIFY(!data().isFilterCaseSensitive());
        QVERIFY(!popup->caseSensitiveSwitch()->isChecked());
        QCOMPARE(shown(), QStringList({"OK", "ok"}));

        data().handleData("X\rY\n");
        data().rxFilter(QStringLiteral("X.Y"));
        QCOMPARE(shown(), QStringList());
        QTest::mouseClick(popup->dotAllSwitch(), Qt::LeftButton);
        QVERIFY(data().isFilterDotAll());
        QCOMPARE(shown(), QStringList({"X\nY"}));

        // Escape closes it.
        QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : overlay,
                        Qt::Key_Escape);
        QTRY_VERIFY(!DialogOverlay::topMost(m_host.get()));

        // A click outside closes it as well.
        QTest::mouseClick(m_filter->settingsButton(), Qt::LeftButton);
        overlay = DialogOverlay::topMost(m_host.get());
        QVERIFY(overlay);
        QTest::mouseClick(overlay, Qt::LeftButton, Qt::NoModifier, QPoint(3, 3));
        QTRY_VERIFY(!DialogOverlay::topMost(m_host.get()));
    }
};

QTEST_MAIN(TestResponseFilter)
#include "test_response_filter.moc"
