#include "ui/qt_platform.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>
#include <QtTest>
#include <qcoro/qcorotask.h>

// The real platform's screen area and maximised state, on the real (offscreen)
// screen: what the restore relies on to keep the window on screen.
class TestQtPlatformScreen : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void availableAreaAndMaximised() {
        QtPlatform platform;
        QWidget window;
        platform.setWindow(&window);
        window.resize(400, 300);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));

        const QRectF screen(QGuiApplication::primaryScreen()->availableGeometry());
        // Far off any screen: the primary screen's area.
        const QRectF area = platform.availableArea(QRectF(-1e6, -1e6, 10, 10));
        QVERIFY(!area.isEmpty());
        QVERIFY(screen.contains(area));
        QCOMPARE(platform.availableArea(QRectF(10, 10, 400, 300)), area);

        QCoro::waitFor(platform.setWindowBounds(QRectF(20, 30, 400, 300)));
        const QRectF normal = platform.windowBounds();
        QVERIFY(!platform.windowMaximized());
        platform.setWindowMaximized(true);
        QTRY_VERIFY(window.isMaximized());
        QVERIFY(platform.windowMaximized());
        // While maximised the bounds are those the window returns to.
        QCOMPARE(platform.windowBounds(), normal);
        platform.setWindowMaximized(false);
        QTRY_VERIFY(!platform.windowMaximized());
    }

    // A window hanging off the screen (the frame added after the bounds were
    // fitted, or a screen that shrank) is brought wholly back onto it.
    void windowKeptOnScreen() {
        QtPlatform platform;
        QWidget window;
        platform.setWindow(&window);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
        window.setGeometry(area.right() - 100, area.bottom() - 50, area.width() * 2, 300);
        QTRY_VERIFY(!area.contains(window.frameGeometry()));
        platform.keepWindowOnScreen();
        QTRY_VERIFY2(area.contains(window.frameGeometry()), qPrintable(QStringLiteral("%1,%2 %3x%4")
                                                                           .arg(window.x())
                                                                           .arg(window.y())
                                                                           .arg(window.width())
                                                                           .arg(window.height())));
        QCOMPARE(window.height(), 300);
    }
};

QTEST_MAIN(TestQtPlatformScreen)
#include "test_qt_platform_screen.moc"
