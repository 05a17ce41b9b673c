#include "test_command_editor_fixture.h"

#include "pages/command/command_tab_bar.h"
#include "pages/command/command_tab_bar_tab.h"
#include "ui/app_shell.h"
#include "ui/theme.h"
#include "ui/theme_mode.h"
#include "ui/theme_style.h"
#include "ui/toggle_switch.h"

#include <QAbstractButton>
#include <QApplication>
#include <QEnterEvent>
#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QMenu>
#include <QScrollArea>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QToolButton>

namespace {
// How far apart two colours are: the largest channel difference.
int distance(QColor a, QColor b) {
    return qMax(qAbs(a.red() - b.red()),
                qMax(qAbs(a.green() - b.green()), qAbs(a.blue() - b.blue())));
}

// The pixel of `rect` in `image` that stands out most from `background`:
// the ink of a glyph or mark drawn there.
QColor inkIn(const QImage& image, QRect rect, QColor background) {
    QColor ink = background;
    rect &= image.rect();
    for (int y = rect.top(); y <= rect.bottom(); ++y)
        for (int x = rect.left(); x <= rect.right(); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (distance(c, background) > distance(ink, background))
                ink = c;
        }
    return ink;
}
} // namespace

// The real tab strip over the real store, driven by mouse events.
class TestCommandTabBar : public QObject {
    Q_OBJECT

    EditorFixture f;
    std::unique_ptr<CommandTabBar> bar;

    QStringList labels() const {
        QStringList out;
        for (int i = 0; i < bar->tabCount(); ++i)
            out << bar->tab(i)->name();
        return out;
    }

    // The open question's answer button with this label, if any.
    static QAbstractButton* answerButton(const QString& label) {
        for (QWidget* w : QApplication::allWidgets())
            if (auto* b = qobject_cast<QAbstractButton*>(w))
                if (b->isVisible() && b->toolTip() == label)
                    return b;
        return nullptr;
    }
    static QWidget* question() {
        for (QWidget* w : QApplication::allWidgets())
            if (w->isVisible() && w->objectName() == QLatin1String("dialogOverlay"))
                return w;
        return nullptr;
    }

    // A file with unsaved changes, selected.
    CommandFilePtr changedFile(const QString& name) {
        CommandFilePtr file = f.open(name, {"A"});
        f.store().changeFileCmdLines(file, {CommandLine{1, "B"}});
        return file;
    }

    // The tabs the strip shows, by name, left to right: what the user sees,
    // whatever the bar's own list says.
    QStringList shownTabs() const {
        QWidget* strip = bar->scrollArea()->widget();
        QList<CommandTabBarTab*> shown;
        for (auto* tab : strip->findChildren<CommandTabBarTab*>(Qt::FindDirectChildrenOnly))
            if (tab->isVisibleTo(strip))
                shown << tab;
        std::sort(shown.begin(), shown.end(), [](auto* a, auto* b) { return a->x() < b->x(); });
        QStringList out;
        for (auto* tab : shown)
            out << tab->name();
        return out;
    }
    QStringList fileNames() {
        QStringList out;
        for (const CommandFilePtr& file : f.store().files())
            out << file->name;
        return out;
    }
    // Where the tab lies in the visible part of the strip.
    QRect inView(QWidget* tab) const {
        QWidget* viewport = bar->scrollArea()->viewport();
        return QRect(tab->mapTo(viewport, QPoint(0, 0)), tab->size());
    }

    void hover(CommandTabBarTab* tab, bool inside) {
        if (inside) {
            QEnterEvent enter(QPointF(5, 5), tab->mapToGlobal(QPointF(5, 5)),
                              tab->mapToGlobal(QPointF(5, 5)));
            QApplication::sendEvent(tab, &enter);
        } else {
            QEvent leave(QEvent::Leave);
            QApplication::sendEvent(tab, &leave);
        }
    }

private Q_SLOTS:
    void init() {
        f.create();
        bar = std::make_unique<CommandTabBar>(f.root->holdersFor<CommandTabBar>());
        bar->resize(600, 30);
        bar->show();
        QVERIFY(QTest::qWaitForWindowExposed(bar.get()));
    }

    void cleanup() {
        if (QWidget* q = question())
            QTest::keyClick(q, Qt::Key_Escape);
        QTRY_VERIFY(!question());
        bar.reset();
        f.destroy();
    }

    void emptyShowsAddAndSwitchOnly() {
        QCOMPARE(bar->tabCount(), 0);
        QCOMPARE(bar->currentIndex(), -1);
        QVERIFY(bar->addButton()->isVisible());
        QCOMPARE(bar->addButton()->toolTip(), QString("Add new file (Ctrl+T)"));
        QVERIFY(bar->autosaveSwitch()->isVisible());
        QVERIFY(bar->findChild<QLabel*>() != nullptr);
    }

    void addMakesNumberedCurrentTabs() {
        // Drawn in the light theme, whose primary colour is the highlight.
        ThemeStyle::apply(bar.get(), lightTheme());
        QTest::mouseClick(bar->addButton(), Qt::LeftButton);
        QCOMPARE(labels(), QStringList{"New File"});
        QCOMPARE(bar->currentIndex(), 0);
        QTest::mouseClick(bar->addButton(), Qt::LeftButton);
        QTest::mouseClick(bar->addButton(), Qt::LeftButton);
        QCOMPARE(labels(), (QStringList{"New File", "New File (2)", "New File (3)"}));
        QTRY_COMPARE(bar->currentIndex(), 2);
        QCOMPARE(f.store().selectedIndex(), 2);
        QVERIFY(bar->tab(2)->isCurrent());
        QVERIFY(!bar->tab(0)->isCurrent());
        // The current label in the primary colour.
        QCOMPARE(bar->tab(2)->label()->palette().color(QPalette::WindowText),
                 bar->palette().color(QPalette::Highlight));
        QVERIFY(bar->tab(0)->label()->palette().color(QPalette::WindowText) !=
                bar->palette().color(QPalette::Highlight));
    }

    // The tab strip as the shell draws it, in both themes: the add button
    // and the close cross in the text colour, the current label, its
    // indicator and the unsaved dot in the theme's primary colour.
    void drawnInTheShellsTheme_data() {
        QTest::addColumn<bool>("dark");
        QTest::newRow("light") << false;
        QTest::newRow("dark") << true;
    }
    void drawnInTheShellsTheme() {
        QFETCH(bool, dark);
        bar.reset();
        QTemporaryDir logs;
        CommandTabBar* strip = nullptr;
        AppShell shell(
            f.root->holdersFor<AppShell>(), QStringLiteral("Shell"),
            [&strip, this](QWidget* parent) {
                auto* page = new QWidget(parent);
                strip = new CommandTabBar(f.root->holdersFor<CommandTabBar>(), page);
                strip->setGeometry(0, 0, 600, 30);
                return page;
            },
            logs.path() + "/");
        shell.resize(640, 120);
        shell.show();
        QVERIFY(QTest::qWaitForWindowExposed(&shell));
        QVERIFY(strip);
        // The tabs exist before the switch to the theme under test.
        f.root->themeModeSetting().setValue(dark ? ThemeMode::light : ThemeMode::dark);
        f.open("saved", {"A"});
        changedFile("edited");
        QTRY_COMPARE(strip->tabCount(), 2);
        f.root->themeModeSetting().setValue(dark ? ThemeMode::dark : ThemeMode::light);
        const AppTheme& theme = dark ? darkTheme() : lightTheme();
        QCOMPARE(&shell.theme(), &theme);
        CommandTabBarTab* saved = strip->tab(0);
        CommandTabBarTab* edited = strip->tab(1);
        QVERIFY(edited->isCurrent());
        // Past the cross-fade of the theme (a picture of the old look over
        // the shell) and of the dot.
        auto fading = [&shell] {
            for (QObject* c : shell.children())
                if (auto* l = qobject_cast<QLabel*>(c); l && !l->pixmap().isNull())
                    return true;
            return false;
        };
        QTRY_VERIFY(!fading());
        auto* dotFade =
            qobject_cast<QGraphicsOpacityEffect*>(edited->unsavedDot()->graphicsEffect());
        QVERIFY(dotFade);
        QTRY_COMPARE(dotFade->opacity(), 1.0);

        // The whole window, cut to the widget: a widget with an opacity
        // effect is drawn in place only when the grab starts at the window.
        const QImage window = shell.grab().toImage();
        auto grabbed = [&shell, &window](QWidget* w) {
            return window.copy(QRect(w->mapTo(&shell, QPoint(0, 0)), w->size()));
        };
        const QColor page = theme.pageBackground;
        auto near = [](QColor drawn, QColor wanted) {
            return QStringLiteral("%1, wanted %2").arg(drawn.name(), wanted.name()).toUtf8();
        };
        // The add button's "+", inside the focus ring it may show.
        QImage image = grabbed(strip->addButton());
        const QRect inside = image.rect().adjusted(3, 3, -3, -3);
        QColor ink = inkIn(image, inside, page);
        QVERIFY2(distance(ink, theme.onSurface) < 60, near(ink, theme.onSurface).constData());
        // The close cross of the saved tab.
        image = grabbed(saved->closeButton());
        ink = inkIn(image, image.rect().adjusted(3, 3, -3, -3), page);
        QVERIFY2(distance(ink, theme.onSurface) < 60, near(ink, theme.onSurface).constData());
        // Labels: the current one in the primary colour, the other in the tab label colour.
        image = grabbed(edited->label());
        ink = inkIn(image, image.rect(), page);
        QVERIFY2(distance(ink, theme.primary) < 40, near(ink, theme.primary).constData());
        image = grabbed(saved->label());
        ink = inkIn(image, image.rect(), page);
        QVERIFY2(distance(ink, theme.tabLabel) < 60, near(ink, theme.tabLabel).constData());
        // The indicator under the current tab, and none under the other.
        image = grabbed(edited);
        QCOMPARE(image.pixelColor(image.width() / 2, image.height() - 1).rgb(),
                 theme.primary.rgb());
        image = grabbed(saved);
        QCOMPARE(image.pixelColor(image.width() / 2, image.height() - 1).rgb(), page.rgb());
        // The unsaved dot, at its centre.
        image = grabbed(edited->unsavedDot());
        const QColor dot = image.pixelColor(image.rect().center());
        QVERIFY2(distance(dot, theme.primary) < 8, near(dot, theme.primary).constData());
    }

    void tapSelectsAndStripFollowsStore() {
        f.open("a", {"1"});
        f.open("b", {"2"});
        f.open("c", {"3"});
        QCOMPARE(bar->currentIndex(), 2);
        QTest::mouseClick(bar->tab(0), Qt::LeftButton, {}, QPoint(10, 10));
        QCOMPARE(f.store().selectedIndex(), 0);
        QCOMPARE(bar->currentIndex(), 0);
        f.store().selectFile(1);
        QCOMPARE(bar->currentIndex(), 1);
        QVERIFY(bar->tab(1)->isCurrent());
    }

    void dotAndCloseButtonSwapOnHover() {
        const CommandFilePtr file = changedFile("a");
        CommandTabBarTab* tab = bar->tab(0);
        QVERIFY(!tab->showsCloseButton());
        QTRY_VERIFY(tab->unsavedDot()->isVisible() && !tab->closeButton()->isVisible());
        hover(tab, true);
        QCOMPARE(bar->hoveredFile(), file);
        QVERIFY(tab->showsCloseButton());
        QTRY_VERIFY(tab->closeButton()->isVisible() && !tab->unsavedDot()->isVisible());
        QCOMPARE(tab->closeButton()->toolTip(), QString("Close file"));
        hover(tab, false);
        QVERIFY(!bar->hoveredFile());
        QVERIFY(!tab->showsCloseButton());
        QTRY_VERIFY(tab->unsavedDot()->isVisible() && !tab->closeButton()->isVisible());
        // Saved: the close button, hovered or not.
        QCoro::waitFor(f.store().saveFile(file));
        QVERIFY(tab->showsCloseButton());
    }

    void closeWithoutChangesAsksNothing() {
        f.open("a", {"1"});
        QTest::mouseClick(bar->tab(0)->closeButton(), Qt::LeftButton);
        QVERIFY(!question());
        QTRY_COMPARE(bar->tabCount(), 0);
        QVERIFY(f.store().files().empty());
        QVERIFY(bar->addButton()->isVisible());
    }

    void closeAsksAboutUnsavedChanges_data() {
        QTest::addColumn<QString>("answer"); // empty: dismissed
        QTest::addColumn<bool>("closed");
        QTest::addColumn<QByteArray>("onDisk");
        QTest::newRow("dismissed") << "" << false << QByteArray("\"A\"");
        QTest::newRow("discard") << "Discard changes" << true << QByteArray("\"A\"");
        QTest::newRow("save") << "Save changes" << true << QByteArray("\"B\"");
    }
    void closeAsksAboutUnsavedChanges() {
        QFETCH(QString, answer);
        QFETCH(bool, closed);
        QFETCH(QByteArray, onDisk);
        const CommandFilePtr file = changedFile("a");
        hover(bar->tab(0), true);
        QTRY_VERIFY(bar->tab(0)->closeButton()->isVisible());
        QTest::mouseClick(bar->tab(0)->closeButton(), Qt::LeftButton);
        QTRY_VERIFY(question());
        QWidget* dialog = question();
        QVERIFY(answerButton("Discard changes"));
        QVERIFY(answerButton("Save changes"));
        QVERIFY(answerButton("Discard changes")->mapTo(dialog, QPoint()).x() <
                answerButton("Save changes")->mapTo(dialog, QPoint()).x());
        QVERIFY(dialog->findChildren<QLabel*>().size() >= 1);
        if (answer.isEmpty())
            QTest::keyClick(dialog, Qt::Key_Escape);
        else
            QTest::mouseClick(answerButton(answer), Qt::LeftButton);
        QTRY_VERIFY(!question());
        // A save is awaited on the file worker before the tab goes.
        QTRY_COMPARE(f.store().files().empty(), closed);
        QCOMPARE(bar->tabCount(), closed ? 0 : 1);
        QCOMPARE(file->hasUnsavedChanges, answer != "Save changes");
        QFile in(file->path);
        QVERIFY(in.open(QIODevice::ReadOnly));
        QVERIFY(in.readAll().contains("\"payload\":" + onDisk));
    }

    // "Save changes" whose write fails keeps the tab with its unsaved mark:
    // closing it would drop the edit.
    void failedSaveKeepsTab() {
        const CommandFilePtr file = changedFile("a");
        // A regular file where the folder was fails the write, for root too.
        QVERIFY(QDir(f.commandsFolder()).removeRecursively());
        QFile blocker(QDir::cleanPath(f.commandsFolder()));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        QSignalSpy notices(&f.root->noticeQueue(), &NoticeQueue::noticeRaised);
        bar->onTabClosePressed(file);
        QTRY_VERIFY(answerButton("Save changes"));
        QTest::mouseClick(answerButton("Save changes"), Qt::LeftButton);
        QTRY_VERIFY(!question());
        QTRY_COMPARE(notices.size(), 1);
        QCOMPARE(notices[0][0].value<Notice>().text.left(16), QStringLiteral("Could not save a"));
        QCOMPARE(f.store().files().size(), size_t(1));
        QCOMPARE(bar->tabCount(), 1);
        QVERIFY(file->hasUnsavedChanges);
        QVERIFY(!bar->tab(0)->showsCloseButton()); // the slot shows the unsaved dot
    }

    void discardingNewFileWritesNothing() {
        QTest::mouseClick(bar->addButton(), Qt::LeftButton);
        const CommandFilePtr file = f.store().selectedFile();
        f.store().changeFileCmdLines(file, {CommandLine{1, "X"}});
        bar->onTabClosePressed(file);
        QTRY_VERIFY(answerButton("Discard changes"));
        QTest::mouseClick(answerButton("Discard changes"), Qt::LeftButton);
        QTRY_COMPARE(bar->tabCount(), 0);
        QVERIFY(!QFile::exists(file->path));
    }

    void savingNewFileWritesIntoCommandsFolder() {
        QTest::mouseClick(bar->addButton(), Qt::LeftButton);
        const CommandFilePtr file = f.store().selectedFile();
        f.store().changeFileCmdLines(file, {CommandLine{1, "X"}});
        bar->onTabClosePressed(file);
        QTRY_VERIFY(answerButton("Save changes"));
        QTest::mouseClick(answerButton("Save changes"), Qt::LeftButton);
        QTRY_COMPARE(bar->tabCount(), 0);
        QCOMPARE(file->path, f.commandsFolder() + "New File.json");
        QVERIFY(QFile::exists(file->path));
    }

    void closingOtherTabMovesSelectionLeft() {
        const CommandFilePtr a = f.open("a", {"1"});
        f.open("b", {"2"});
        f.open("c", {"3"});
        QCOMPARE(bar->currentIndex(), 2);
        QTest::mouseClick(bar->tab(0)->closeButton(), Qt::LeftButton);
        QTRY_COMPARE(bar->tabCount(), 2);
        QCOMPARE(labels(), (QStringList{"b", "c"}));
        QCOMPARE(f.store().selectedIndex(), 0);
        QCOMPARE(bar->currentIndex(), 0);
        QTest::mouseClick(bar->tab(1)->closeButton(), Qt::LeftButton);
        QTRY_COMPARE(labels(), QStringList{"b"});
        QCOMPARE(bar->currentIndex(), 0);
    }

    void manyTabsScrollSideways() {
        for (int i = 0; i < 12; ++i)
            QTest::mouseClick(bar->addButton(), Qt::LeftButton);
        QTRY_COMPARE(bar->currentIndex(), 11);
        QScrollBar* scroll = bar->scrollArea()->horizontalScrollBar();
        QTRY_VERIFY(scroll->maximum() > 0);
        // The current (last) tab was scrolled into view.
        QTRY_COMPARE(scroll->value(), scroll->maximum());
        // Dragging a tab to the right scrolls back without selecting it.
        CommandTabBarTab* tab = bar->tab(11);
        QTest::mousePress(tab, Qt::LeftButton, {}, QPoint(10, 10));
        for (int x = 20; x <= 200; x += 20)
            QTest::mouseMove(tab, QPoint(x, 10));
        QTest::mouseRelease(tab, Qt::LeftButton, {}, QPoint(200, 10));
        QVERIFY(scroll->value() < scroll->maximum());
        QCOMPARE(f.store().selectedIndex(), 11);
    }

    // Closing any tab with the pointer over the strip leaves exactly one tab
    // per open file: hiding the tab under the pointer sends it a leave event
    // while the strip is being rebuilt.
    void closingUnderThePointerLeavesNoGhosts_data() {
        QTest::addColumn<int>("count");
        QTest::addColumn<int>("closed");
        for (int count = 1; count <= 6; ++count)
            for (int closed = 0; closed < count; ++closed)
                QTest::addRow("%d tabs, close %d", count, closed) << count << closed;
    }
    void closingUnderThePointerLeavesNoGhosts() {
        QFETCH(int, count);
        QFETCH(int, closed);
        bar->resize(900, 30);
        for (int i = 0; i < count; ++i)
            f.open(QStringLiteral("f%1").arg(i), {"A"});
        QTRY_COMPARE(shownTabs(), fileNames());
        const QString gone = fileNames()[closed];
        // Over the tab, then onto its cross, as a hand would go.
        QTest::mouseMove(bar->tab(closed), QPoint(8, 8));
        QTRY_VERIFY(bar->tab(closed)->underMouse());
        QToolButton* cross = bar->tab(closed)->closeButton();
        QTest::mouseMove(cross, cross->rect().center());
        QTest::mouseClick(cross, Qt::LeftButton, {}, cross->rect().center());
        QTRY_COMPARE(int(f.store().files().size()), count - 1);
        // The pointer stays over the strip, then moves off it.
        QTest::mouseMove(bar.get(), QPoint(bar->width() / 2, 15));
        QTest::qWait(20);
        QTest::mouseMove(bar->addButton(), QPoint(5, 5));
        QTest::qWait(20);
        QVERIFY(!fileNames().contains(gone));
        QCOMPARE(shownTabs(), fileNames());
        QCOMPARE(bar->tabCount(), count - 1);
        // Every cross closes its own file.
        while (bar->tabCount() > 0) {
            const QString name = bar->tab(0)->name();
            QToolButton* first = bar->tab(0)->closeButton();
            QTest::mouseClick(first, Qt::LeftButton, {}, first->rect().center());
            QTRY_VERIFY(!fileNames().contains(name));
            QCOMPARE(shownTabs(), fileNames());
        }
    }

    // A tab belongs to its file: closing another file keeps it (and what it
    // shows) instead of building every tab again.
    void tabsStayWithTheirFiles() {
        for (int i = 0; i < 4; ++i)
            f.open(QStringLiteral("f%1").arg(i), {"A"});
        QList<CommandTabBarTab*> before;
        for (int i = 0; i < 4; ++i)
            before << bar->tab(i);
        bar->onTabClosePressed(f.store().files()[1]);
        QTRY_COMPARE(bar->tabCount(), 3);
        QCOMPARE(bar->tab(0), before[0]);
        QCOMPARE(bar->tab(1), before[2]);
        QCOMPARE(bar->tab(2), before[3]);
        QCOMPARE(labels(), (QStringList{"f0", "f2", "f3"}));
    }

    // At the width the strip has in the default window, tabs shrink and then
    // scroll by whole tabs: none is ever cut at the left (its cross alone in
    // view), none reaches under the controls beside the strip, and the
    // current one is always in view.
    void overflowScrollsWholeTabs_data() {
        QTest::addColumn<int>("count");
        QTest::newRow("1") << 1;
        QTest::newRow("3") << 3;
        QTest::newRow("4") << 4;
        QTest::newRow("12") << 12;
    }
    void overflowScrollsWholeTabs() {
        QFETCH(int, count);
        bar->resize(468, 30);
        for (int i = 0; i < count; ++i)
            QTest::mouseClick(bar->addButton(), Qt::LeftButton);
        QTRY_COMPARE(bar->currentIndex(), count - 1);
        QWidget* viewport = bar->scrollArea()->viewport();
        auto check = [&](const char* when) {
            const QRect view = viewport->rect();
            const QRect strip(viewport->mapTo(bar.get(), QPoint(0, 0)), viewport->size());
            for (QWidget* control : bar->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
                if (control != bar->scrollArea() && control->isVisible())
                    QVERIFY2(!strip.intersects(control->geometry()),
                             qPrintable(QStringLiteral("%1: strip under %2")
                                            .arg(when, control->metaObject()->className())));
            for (int i = 0; i < bar->tabCount(); ++i) {
                const QRect r = inView(bar->tab(i));
                QVERIFY2(r.right() < 0 || r.left() >= 0,
                         qPrintable(QStringLiteral("%1: tab %2 cut at the left").arg(when).arg(i)));
            }
            const QRect current = inView(bar->tab(bar->currentIndex()));
            QVERIFY2(view.contains(current),
                     qPrintable(QStringLiteral("%1: current tab out of view").arg(when)));
        };
        check("after adding");
        const bool overflow = count * CommandTabBarTab::minimumWidth > 300;
        QCOMPARE(bar->scrollLeftButton()->isVisible(), overflow);
        QCOMPARE(bar->allFilesButton()->isVisible(), overflow);
        if (!overflow) {
            // Everything fits: every tab whole and in view.
            for (int i = 0; i < count; ++i)
                QVERIFY(viewport->rect().contains(inView(bar->tab(i))));
            return;
        }
        // The left arrow brings the tab before the first shown wholly into view.
        QVERIFY(!bar->scrollRightButton()->isEnabled());
        QTest::mouseClick(bar->scrollLeftButton(), Qt::LeftButton);
        int first = 0;
        while (inView(bar->tab(first)).left() < 0)
            ++first;
        QCOMPARE(inView(bar->tab(first)).left(), 0);
        QVERIFY(bar->scrollRightButton()->isEnabled());
        // The wheel steps a tab at a time too (sent to the strip: a made-up
        // wheel event does not travel up from the tab).
        QWidget* strip = bar->scrollArea()->widget();
        const QPointF at = bar->tab(first)->geometry().topLeft() + QPointF(5, 5);
        QWheelEvent wheel(at, strip->mapToGlobal(at), QPoint(), QPoint(0, 120), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(strip, &wheel);
        if (first > 0)
            QCOMPARE(inView(bar->tab(first - 1)).left(), 0);
        // The list of all files picks one out of view and brings it in.
        QMenu* menu = bar->allFilesMenu();
        Q_EMIT menu->aboutToShow();
        QCOMPARE(menu->actions().size(), count);
        QCOMPARE(menu->actions().at(count - 1)->text(), fileNames().last());
        QVERIFY(menu->actions().at(count - 1)->isChecked());
        menu->actions().at(count - 1)->trigger();
        QCOMPARE(f.store().selectedIndex(), count - 1);
        check("after the list");
        // Narrower and wider again: still in view, nothing cut.
        bar->resize(360, 30);
        QTRY_VERIFY(viewport->width() < 200);
        check("narrow");
        bar->resize(2000, 30);
        QTRY_VERIFY(!bar->scrollLeftButton()->isVisible());
        check("wide");
    }

    void autosaveSwitch() {
        ProgramSettingsStore& settings = f.root->programSettingsStore();
        QCOMPARE(bar->autosaveSwitch()->isChecked(), settings.value().autoSave);
        ProgramSettings off = settings.value();
        off.autoSave = false;
        settings.setValue(off);
        QVERIFY(!bar->autosaveSwitch()->isChecked());
        // Switching on first writes the changed files, then stores the value.
        const CommandFilePtr file = changedFile("a");
        QTest::mouseClick(bar->autosaveSwitch(), Qt::LeftButton);
        QTRY_VERIFY(settings.value().autoSave);
        QVERIFY(bar->autosaveSwitch()->isChecked());
        QTRY_VERIFY(!file->hasUnsavedChanges);
        QTest::mouseClick(bar->autosaveSwitch(), Qt::LeftButton);
        QTRY_VERIFY(!settings.value().autoSave);
        QVERIFY(!bar->autosaveSwitch()->isChecked());
    }

    void screenshot() {
        f.open("inventory", {"1"});
        changedFile("setup");
        f.open("reset", {"3"});
        bar->grab().save(f.screenshotPath("command_tab_bar.png"));
    }
};

QTEST_MAIN(TestCommandTabBar)
#include "test_command_tab_bar.moc"
