#include "ui/default_splitter.h"
#include "ui/split_widget.h"

#include <QMouseEvent>
#include <QSignalSpy>
#include <QtTest>
#include <memory>

namespace {
struct SplitFixture {
    std::vector<std::vector<double>> reports;
    std::unique_ptr<SplitWidget> split;

    SplitFixture(Qt::Orientation axis, std::vector<double> fractions, QSize size) {
        split = std::make_unique<SplitWidget>(
            axis, std::vector<QWidget*>{new QWidget, new QWidget}, std::move(fractions),
            std::vector<double>{200, 200},
            [this](const std::vector<double>& f) { reports.push_back(f); });
        split->resize(size);
        split->show();
        QVERIFY(QTest::qWaitForWindowExposed(split.get()));
    }

    // A pointer drag on splitter 0 from its centre by `movement`, in steps.
    void drag(QPoint movement, int steps = 4) {
        QWidget* handle = split->splitter(0);
        // The pointer moves on the screen; the handle follows it underneath.
        const QPoint start = handle->mapToGlobal(handle->rect().center());
        auto send = [&](QEvent::Type type, QPoint global, Qt::MouseButtons buttons) {
            QMouseEvent e(type, QPointF(handle->mapFromGlobal(global)), QPointF(global),
                          Qt::LeftButton, buttons, Qt::NoModifier);
            QApplication::sendEvent(handle, &e);
        };
        send(QEvent::MouseButtonPress, start, Qt::LeftButton);
        for (int i = 1; i <= steps; ++i)
            send(QEvent::MouseMove, start + movement * i / steps, Qt::LeftButton);
        send(QEvent::MouseButtonRelease, start + movement, Qt::NoButton);
    }
};

constexpr double eps = 1e-9;
} // namespace

class TestSplitWidget : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void repairOfMinimums_data();
    void repairOfMinimums();
    void drags_data();
    void drags();
    void crossAxisDragReportsUnchangedFractions();
    void paneGeometryFollowsFractions();
    void splitterCursorAndAxisChange();
};

void TestSplitWidget::repairOfMinimums_data() {
    QTest::addColumn<int>("axis");
    QTest::addColumn<QSize>("size");
    QTest::addColumn<double>("first");
    QTest::addColumn<double>("expectedMin");
    QTest::addColumn<double>("expectedFirst");

    // 400 wide side by side: 388 available, both minimums shrink to 194.
    QTest::newRow("400 wide, both forced to half")
        << int(Qt::Horizontal) << QSize(400, 300) << 0.7 << 194.0 << 0.5;
    QTest::newRow("400 wide, already half")
        << int(Qt::Horizontal) << QSize(400, 300) << 0.5 << 194.0 << 0.5;
    // [0.9, 0.1] at 988 available: the second pane rises to exactly 200/988.
    QTest::newRow("0.9/0.1 at 1000")
        << int(Qt::Horizontal) << QSize(1000, 300) << 0.9 << 200.0 << 1.0 - 200.0 / 988.0;
    QTest::newRow("0.5 untouched at 1000")
        << int(Qt::Horizontal) << QSize(1000, 300) << 0.5 << 200.0 << 0.5;
    // Stacked in a window 508 high: 508 - 65 - 32 = 411, 399 available.
    QTest::newRow("stacked below 509")
        << int(Qt::Vertical) << QSize(600, 411) << 0.8 << 200.0 * 399.0 / 400.0 << 0.5;
    QTest::newRow("first pane too small")
        << int(Qt::Vertical) << QSize(600, 612) << 0.1 << 200.0 << 1.0 / 3.0;
}

void TestSplitWidget::repairOfMinimums() {
    QFETCH(int, axis);
    QFETCH(QSize, size);
    QFETCH(double, first);
    QFETCH(double, expectedMin);
    QFETCH(double, expectedFirst);
    SplitFixture f(Qt::Orientation(axis), {first, 1.0 - first}, size);
    QCOMPARE_LE(std::abs(f.split->minSizeForIndex(0) - expectedMin), eps);
    QCOMPARE_LE(std::abs(f.split->fractions()[0] - expectedFirst), eps);
    QCOMPARE_LE(std::abs(f.split->fractions()[0] + f.split->fractions()[1] - 1.0), eps);
    QVERIFY(f.split->verifyFractionsSumTo1());
    // The repair changes the working copy silently: nothing is reported.
    QVERIFY(f.reports.empty());
}

void TestSplitWidget::drags_data() {
    QTest::addColumn<QSize>("size");
    QTest::addColumn<int>("movement");
    QTest::addColumn<double>("expectedFirst");

    // 100 px on 1000 wide moves the split by 0.1 of 988 px, i.e. 98.8 px.
    QTest::newRow("right by 100") << QSize(1000, 300) << 100 << 0.6;
    QTest::newRow("left by 100") << QSize(1000, 300) << -100 << 0.4;
    // Beyond the first pane's minimum: it stops at 200 px.
    QTest::newRow("left past minimum") << QSize(1000, 300) << -450 << 200.0 / 988.0;
    QTest::newRow("right past minimum") << QSize(1000, 300) << 450 << 1.0 - 200.0 / 988.0;
    // Below 400 px nothing can move.
    QTest::newRow("too small to move") << QSize(400, 300) << 60 << 0.5;
}

void TestSplitWidget::drags() {
    QFETCH(QSize, size);
    QFETCH(int, movement);
    QFETCH(double, expectedFirst);
    SplitFixture f(Qt::Horizontal, {0.5, 0.5}, size);
    f.drag(QPoint(movement, 0));
    const auto& fr = f.split->fractions();
    QCOMPARE_LE(std::abs(fr[0] - expectedFirst), 1e-9);
    QCOMPARE_LE(std::abs(fr[0] + fr[1] - 1.0), 1e-9);
    // One report at the end of the drag, with the final fractions.
    QCOMPARE(f.reports.size(), size_t(1));
    QCOMPARE(f.reports[0], fr);
    // The panes follow: the first pane's width is its share of the available room.
    QCOMPARE(f.split->panes()[0]->width(), int(std::lround(f.split->available() * fr[0])));
}

void TestSplitWidget::crossAxisDragReportsUnchangedFractions() {
    SplitFixture f(Qt::Horizontal, {0.5, 0.5}, QSize(1000, 600));
    f.drag(QPoint(0, 120));
    QCOMPARE(f.split->fractions(), (std::vector<double>{0.5, 0.5}));
    QCOMPARE(f.reports.size(), size_t(1));
    QCOMPARE(f.reports[0], (std::vector<double>{0.5, 0.5}));

    // A click without movement is no drag.
    f.drag(QPoint(0, 0), 1);
    QCOMPARE(f.reports.size(), size_t(1));
}

void TestSplitWidget::paneGeometryFollowsFractions() {
    SplitFixture f(Qt::Vertical, {0.25, 0.75}, QSize(500, 1012));
    // 1000 available: 250 + 12 + 750, full width.
    QCOMPARE(f.split->panes()[0]->geometry(), QRect(0, 0, 500, 250));
    QCOMPARE(f.split->splitter(0)->geometry(), QRect(0, 250, 500, 12));
    QCOMPARE(f.split->panes()[1]->geometry(), QRect(0, 262, 500, 750));
}

void TestSplitWidget::splitterCursorAndAxisChange() {
    SplitFixture f(Qt::Horizontal, {0.5, 0.5}, QSize(1000, 1000));
    QCOMPARE(f.split->splitter(0)->cursor().shape(), Qt::SplitHCursor);
    f.drag(QPoint(100, 0));
    const auto fractions = f.split->fractions();
    // Turning the split keeps the working fractions.
    f.split->setAxis(Qt::Vertical);
    QCOMPARE(f.split->splitter(0)->cursor().shape(), Qt::SplitVCursor);
    QCOMPARE(f.split->fractions(), fractions);
    QCOMPARE(f.split->splitter(0)->height(), DefaultSplitter::thickness);
}

QTEST_MAIN(TestSplitWidget)
#include "test_split_widget.moc"
