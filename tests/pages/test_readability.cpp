// Whether text reads in both themes where the program draws it through the
// toolkit, measured on rendered pixels: the file dialogs, the chosen option
// of the connection dialog, and the notices, which must also keep the status
// bar in sight and fit the window.

#include "app/app_root.h"
#include "app/main_window.h"
#include "core/notice_queue.h"
#include "pages/icon_bar/icon_bar.h"
#include "pages/main_page.h"
#include "pages/settings/connection_dialog.h"
#include "pages/status_bar/status_bar.h"
#include "support/fake_platform.h"
#include "support/pty_serial_port_api.h"
#include "ui/dialog_overlay.h"
#include "ui/icon_button.h"
#include "ui/notice_host.h"
#include "ui/qt_platform.h"
#include "ui/theme.h"
#include "ui/theme_mode.h"
#include "ui/theme_style.h"
#include "ui/toggle_switch.h"

#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QFileDialog>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QRadioButton>
#include <QStyleOptionButton>
#include <QTemporaryDir>
#include <QTreeView>
#include <QtTest>
#include <memory>
#include <optional>

namespace {
// Awaits the picking task and writes its list through `out`, so the test can poll the optional: it
// stays empty until the dialog closes, and `out` must stay alive until then.
QCoro::Task<void> storeResult(QCoro::Task<QStringList> task, std::optional<QStringList>* out) {
    *out = co_await std::move(task);
}

// Text as drawn in `area` of `window`: the area's most common colour is the
// background, the pixel that stands out most from it is the text.
struct Drawn {
    // The colour met most often in the area.
    QColor background;
    // The colour that contrasts most with `background`; equal to it when the area holds one colour
    // only.
    QColor text;
    // Starts at 1, the ratio of a colour with itself, so a uniform area reports 1.
    qreal contrast = 1;
};

// Counts every pixel's colour, takes the most frequent as background, then the colour with the
// highest contrastRatio against it as text. In an area of 900 white, 80 grey edge pixels and 20
// black pixels, white is the background and black the text, whatever the grey pixels are.
Drawn measure(QWidget* window, const QRect& area) {
    // RGB32 fixes alpha at opaque, so equal colours give equal QRgb keys in the hash.
    const QImage image = window->grab(area).toImage().convertToFormat(QImage::Format_RGB32);
    QHash<QRgb, int> counts;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            ++counts[image.pixel(x, y)];
    QRgb background = 0;
    // Below any real count, so the first entry always takes the lead; a tie keeps the colour met
    // first in the hash's unspecified order.
    int most = -1;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it)
        if (it.value() > most) {
            most = it.value();
            background = it.key();
        }
    // Text starts as the background, so only a colour that contrasts strictly more than 1 replaces
    // it.
    Drawn d{QColor(background), QColor(background), 1};
    for (auto it = counts.cbegin(); it != counts.cend(); ++it) {
        const qreal c = contrastRatio(QColor(it.key()), d.background);
        if (c > d.contrast) {
            d.contrast = c;
            d.text = QColor(it.key());
        }
    }
    return d;
}

// Maps `rect`, given in `child` coordinates, into `window` coordinates; a default (null) rect
// stands for the whole child. A child at (40, 100) with rect (5, 0, 50, 20) gives (45, 100, 50,
// 20).
QRect areaIn(QWidget* window, QWidget* child, QRect rect = {}) {
    if (rect.isNull())
        rect = child->rect();
    return QRect(child->mapTo(window, rect.topLeft()), rect.size());
}

// Failure message such as "notice: #202020 on #f0f0f0 reads at 3.10:1", with colours as #rrggbb
// and the ratio to two decimals.
QString describe(const char* what, const Drawn& d) {
    return QStringLiteral("%1: %2 on %3 reads at %4:1")
        .arg(QLatin1String(what), d.text.name(), d.background.name())
        .arg(d.contrast, 0, 'f', 2);
}

// The program's window with the main page, in the given theme.
struct Window {
    // Declared before `root`, which is built from a reference to it, so it is constructed first
    // and destroyed last.
    FakePlatform platform;
    QTemporaryDir logs;
    std::unique_ptr<AppRoot> root =
        std::make_unique<AppRoot>(platform, std::make_shared<PtySerialPortApi>());
    // Built in the constructor once `root` has started; the destructor drops it before `root`.
    std::unique_ptr<MainWindow> app;

    explicit Window(bool dark, QSize size = QSize(1000, 700)) {
        // The system probe always reports light, so only the mode setting below decides the theme;
        // cleanup() restores the probe after each test.
        ThemeStyle::setSystemDarkProbe([] { return false; });
        root->themeModeSetting().setValue(dark ? ThemeMode::dark : ThemeMode::light);
        root->start();
        // The log folder path is passed with a trailing slash.
        app = std::make_unique<MainWindow>(*root, logs.path() + "/");
        app->resize(size);
        app->show();
        QVERIFY(QTest::qWaitForWindowExposed(app.get()));
        app->ensureHome();
        // The theme's cross-fade is over.
        QTest::qWait(2 * AppShell::crossFadeMs);
    }
    // The window goes before the root it was built on, then pending deleteLater() objects are
    // deleted so none outlive this test's root.
    ~Window() {
        app.reset();
        root.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    // nullptr when the home widget is not a MainPage, as qobject_cast gives.
    MainPage* page() const { return qobject_cast<MainPage*>(app->home()); }
};

// First visible top-level QFileDialog, or nullptr; callers poll it with QTRY_VERIFY until the
// dialog shows.
QFileDialog* openFileDialog() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* dialog = qobject_cast<QFileDialog*>(w); dialog && dialog->isVisible())
            return dialog;
    return nullptr;
}

// Rows of `image` holding pixels other than `background`, grouped into
// bands separated by blank rows: the lines of text.
QList<std::pair<int, int>> textBands(const QImage& image, QRgb background) {
    // Each band is the first and last row with ink, both inclusive. Blank rows 0–2, ink on 3–9,
    // blank 10–11, ink on 12–18 give {(3, 9), (12, 18)}. Any pixel not exactly `background` counts
    // as ink, edge pixels of glyphs included.
    QList<std::pair<int, int>> bands;
    bool inBand = false;
    for (int y = 0; y < image.height(); ++y) {
        bool ink = false;
        // Stops at the first differing pixel, since one is enough to mark the row.
        for (int x = 0; x < image.width() && !ink; ++x)
            ink = image.pixel(x, y) != background;
        if (ink && !inBand)
            bands.append({y, y});
        if (ink)
            bands.last().second = y;
        inBand = ink;
    }
    return bands;
}
} // namespace

// Each test builds its own Window in the theme its data row names, so no state passes between
// rows.
class TestReadability : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Undoes the probe that Window installed, after every test function.
    void cleanup() { ThemeStyle::setSystemDarkProbe({}); }

    // Every text of Qt's own file dialog, opened over the window as the
    // program opens it, in list and in detail view.
    void fileDialogTextReads_data() {
        // One row per theme.
        QTest::addColumn<bool>("dark");
        QTest::newRow("light") << false;
        QTest::newRow("dark") << true;
    }
    void fileDialogTextReads() {
        QFETCH(bool, dark);
        Window w(dark);
        QTemporaryDir folder;
        // Three empty files give the list entries to measure; opening each with WriteOnly creates
        // it.
        for (const char* name : {"alpha.json", "beta.json", "gamma.json"}) {
            QFile file(folder.filePath(QLatin1String(name)));
            QVERIFY(file.open(QIODevice::WriteOnly));
        }
        QtPlatform platform;
        // The dialog is parented to the program's window, as the program opens it.
        platform.setWindow(w.app.get());
        std::optional<QStringList> picked;
        storeResult(platform.pickFiles(QStringLiteral("Open file"), {QStringLiteral("json")},
                                       folder.path()),
                    &picked);
        QFileDialog* dialog = nullptr;
        QTRY_VERIFY((dialog = openFileDialog()));
        QVERIFY(QTest::qWaitForWindowExposed(dialog));
        auto* list = dialog->findChild<QListView*>(QStringLiteral("listView"));
        QVERIFY(list);
        // The list fills asynchronously, so the row count is polled until all three files show.
        QTRY_COMPARE(list->model()->rowCount(list->rootIndex()), 3);
        auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        // Text in the name field gives it something to measure.
        name->setText(QStringLiteral("beta.json"));
        // No blinking caret in the field while it is measured.
        list->setFocus();
        QTest::qWait(50);

        // A failed QVERIFY2 returns only from the lambda; the test is marked failed, and the
        // checks after it still run.
        const auto check = [dialog](const char* what, QWidget* child, QRect rect = {}) {
            QVERIFY2(child, what);
            const Drawn d = measure(dialog, areaIn(dialog, child, rect));
            QVERIFY2(d.contrast >= 4.5, qPrintable(describe(what, d)));
        };
        for (const char* label : {"lookInLabel", "fileNameLabel", "fileTypeLabel"})
            check(label, dialog->findChild<QLabel*>(QLatin1String(label)));
        // Field and drop-downs without their underline.
        const QRect noUnderline = name->rect().adjusted(0, 0, 0, -3);
        check("file name field", name, noUnderline);
        auto* lookIn = dialog->findChild<QComboBox*>(QStringLiteral("lookInCombo"));
        check("look-in list", lookIn,
              lookIn->rect().adjusted(lookIn->iconSize().width() + 12, 0, 0, -3));
        auto* types = dialog->findChild<QComboBox*>(QStringLiteral("fileTypeCombo"));
        check("file type list", types, types->rect().adjusted(0, 0, 0, -3));

        // An entry that is not selected, its name only (not its icon).
        const auto entryText = [](QAbstractItemView* view, const QString& entry) {
            QAbstractItemModel* model = view->model();
            for (int row = 0; row < model->rowCount(view->rootIndex()); ++row) {
                const QModelIndex index = model->index(row, 0, view->rootIndex());
                if (index.data().toString() == entry) {
                    const QRect r = view->visualRect(index);
                    return QRect(view->viewport()->mapTo(view, r.topLeft()), r.size())
                        .adjusted(view->iconSize().width() + 6, 0, 0, 0);
                }
            }
            return QRect();
        };
        check("file list entry", list, entryText(list, QStringLiteral("gamma.json")));
        auto* places = dialog->findChild<QListView*>(QStringLiteral("sidebar"));
        QVERIFY(places);
        // The first place in the sidebar, whatever it is on this system.
        const QModelIndex place = places->model()->index(0, 0);
        const QRect placeRect = places->visualRect(place);
        check("places entry", places,
              QRect(places->viewport()->mapTo(places, placeRect.topLeft()), placeRect.size())
                  .adjusted(places->iconSize().width() + 6, 0, 0, 0));

        // Detail view swaps the list for a tree with a header; the wait lets it paint.
        dialog->setViewMode(QFileDialog::Detail);
        auto* tree = dialog->findChild<QTreeView*>(QStringLiteral("treeView"));
        QVERIFY(tree);
        QTRY_VERIFY(tree->isVisible());
        QTest::qWait(50);
        check("detail entry", tree, entryText(tree, QStringLiteral("gamma.json")));
        QHeaderView* header = tree->header();
        // Only the left half of the first column's section is measured.
        check("column header", header,
              QRect(header->sectionViewportPosition(0), 0, header->sectionSize(0) / 2,
                    header->height()));
        dialog->reject();
        // Rejecting finishes pickFiles' task; waiting for `picked` makes sure the coroutine writes
        // it while this function's local still exists.
        QTRY_VERIFY(picked);
    }

    // The chosen option of the connection dialog stands out from the other
    // one: its mark differs from the empty circle at 3:1 or more.
    void chosenOptionStandsOut_data() {
        QTest::addColumn<bool>("dark");
        QTest::newRow("light") << false;
        QTest::newRow("dark") << true;
    }
    void chosenOptionStandsOut() {
        QFETCH(bool, dark);
        Window w(dark);
        // Opens the dialog with a real click, as a user would.
        IconButton* opener = w.page()->iconBar()->connectionSettingsButton();
        QTest::mouseClick(opener, Qt::LeftButton, Qt::NoModifier, opener->rect().center());
        QTRY_VERIFY(DialogOverlay::topMost(w.app.get()));
        auto* dialog = w.app->findChild<ConnectionDialog*>();
        QVERIFY(dialog);
        QTest::qWait(50);
        // TCP is the option chosen when the dialog opens; serial is the other one.
        QRadioButton* chosen = dialog->tcpRadio();
        QRadioButton* other = dialog->serialRadio();
        QVERIFY(chosen->isChecked());
        QVERIFY(!other->isChecked());
        // Asks the radio's style for its indicator rectangle and grabs just that area from the
        // main window, mapped through areaIn.
        const auto indicator = [&w](QRadioButton* radio) {
            QStyleOptionButton option;
            option.initFrom(radio);
            const QRect r =
                radio->style()->subElementRect(QStyle::SE_RadioButtonIndicator, &option, radio);
            return w.app->grab(areaIn(w.app.get(), radio, r))
                .toImage()
                .convertToFormat(QImage::Format_RGB32);
        };
        const QImage on = indicator(chosen);
        const QImage off = indicator(other);
        // Same size is needed to compare the two marks pixel by pixel.
        QCOMPARE(on.size(), off.size());
        // Largest contrast between pixels at the same spot; starts at 1, so two identical marks
        // report 1:1.
        qreal most = 1;
        for (int y = 0; y < on.height(); ++y)
            for (int x = 0; x < on.width(); ++x)
                most = qMax(most, contrastRatio(QColor(on.pixel(x, y)), QColor(off.pixel(x, y))));
        QVERIFY2(most >= 3,
                 qPrintable(
                     QStringLiteral("the chosen mark differs at %1:1 only").arg(most, 0, 'f', 2)));
        closeDialog(w.page());
    }

    // A notice reads in both themes and stands above the status bar, whose
    // lamp, counters and Record switch stay in sight.
    void noticesReadAboveTheStatusBar_data() {
        // Every theme is crossed with both kinds of notice.
        QTest::addColumn<bool>("dark");
        QTest::addColumn<bool>("error");
        QTest::newRow("light, error") << false << true;
        QTest::newRow("light, info") << false << false;
        QTest::newRow("dark, error") << true << true;
        QTest::newRow("dark, info") << true << false;
    }
    void noticesReadAboveTheStatusBar() {
        QFETCH(bool, dark);
        QFETCH(bool, error);
        Window w(dark);
        NoticeQueue& notices = w.root->noticeQueue();
        if (error)
            notices.showError(QStringLiteral("Could not connect... Connection refused"));
        else
            notices.showInfo(QStringLiteral("Successfully exported data to /tmp/x.txt"));
        NoticeHost* host = w.app->noticeHost();
        QTRY_VERIFY(host->isVisible());
        QTest::qWait(20);
        // The notice is measured where it lies in the whole window, so whatever overlaps it is
        // measured too.
        const Drawn d = measure(w.app.get(), host->geometry());
        // The most common colour must be the notice's own fill, proving that the area measured is
        // the notice.
        QCOMPARE(d.background, host->background());
        QVERIFY2(d.contrast >= 4.5, qPrintable(describe("notice", d)));

        StatusBar* bar = w.page()->statusBar();
        // The notice ends above the bar's top edge.
        QVERIFY(host->geometry().bottom() < bar->mapTo(w.app.get(), QPoint(0, 0)).y());
        for (QWidget* item : {bar->findChild<QWidget*>(QStringLiteral("lamp")),
                              bar->findChild<QWidget*>(QStringLiteral("counters")),
                              static_cast<QWidget*>(bar->recordSwitch())}) {
            QVERIFY(item);
            const QPoint centre = item->mapTo(w.app.get(), item->rect().center());
            // childAt returns the deepest widget under the point, so each item must be the top
            // widget at its own centre, not covered by the notice.
            QCOMPARE(w.app->childAt(centre), item);
        }
        // The notice follows the bar when the window changes size.
        w.app->resize(900, 500);
        QTRY_COMPARE(bar->mapTo(w.app.get(), QPoint(0, 0)).y(), 500 - StatusBar::barHeight);
        // QRect::bottom() is top + height − 1, so a bottom one row above the bar's top means the
        // notice touches the bar with no gap and no overlap.
        QTRY_COMPARE(host->geometry().bottom(), 500 - StatusBar::barHeight - 1);
        // The notice spans the full new width.
        QCOMPARE(host->width(), 900);
    }

    // A notice longer than the window is wide wraps onto more lines and
    // shows whole, inside the window.
    void longNoticeWrapsWithinTheWindow() {
        // A light window only 480 pixels wide, narrower than the text needs on one line.
        Window w(false, QSize(480, 500));
        const QString text =
            QStringLiteral("Could not save /home/reader-lab/Documents/ostrilo2/commands/"
                           "inventory-with-long-descriptive-name.json: No space left on device");
        w.root->noticeQueue().showError(text);
        NoticeHost* host = w.app->noticeHost();
        QTRY_VERIFY(host->isVisible());
        QTest::qWait(20);
        QCOMPARE(host->x(), 0);
        // The notice spans the window from its left edge.
        QCOMPARE(host->width(), 480);
        const QImage image = host->grab().toImage().convertToFormat(QImage::Format_RGB32);
        const QRgb fill = host->background().rgb();
        const QList<std::pair<int, int>> bands = textBands(image, fill);
        // Two or more bands mean the text wrapped onto more lines.
        QVERIFY2(bands.size() >= 2, qPrintable(QStringLiteral("%1 line(s)").arg(bands.size())));
        // Nothing is cut at the bottom or the sides.
        QVERIFY(bands.last().second < image.height() - 4);
        // The two outermost columns on each side must be plain fill on every row, so no glyph
        // reaches a side edge.
        for (int y = 0; y < image.height(); ++y)
            for (int x : {0, 1, image.width() - 2, image.width() - 1})
                QCOMPARE(image.pixel(x, y), fill);
    }
};

// Builds the QApplication the widgets need and runs each private slot as a test, with cleanup()
// after each one.
QTEST_MAIN(TestReadability)
#include "test_readability.moc"
