/*
 * Checks the application shell and its widgets on screen: notices, dialogs, the theme and its
 * switch, logo, buttons, keyboard presses and the real platform's window reports. Most tests build
 * the Shell fixture, which makes an AppRoot on a FakePlatform with a PtySerialPortApi and shows an
 * AppShell whose home page is a plain widget. The tests then click, type and grab pixels. Dialogs
 * return coroutine tasks. storeResult and markDone keep their outcome in test-owned variables,
 * which the tests poll with QTRY macros. init() makes the system dark probe answer false before
 * every test, so the light theme is the default unless a test overrides the probe.
 */
#include "app/app_root.h"
#include "core/logger.h"
#include "core/notice_queue.h"
#include "support/fake_platform.h"
#include "support/pty_serial_port_api.h"
#include "ui/app_logo.h"
#include "ui/app_shell.h"
#include "ui/button_keys.h"
#include "ui/dialog_overlay.h"
#include "ui/dialogs.h"
#include "ui/icon_button.h"
#include "ui/notice_host.h"
#include "ui/outlined_icon_button.h"
#include "ui/qt_platform.h"
#include "ui/theme.h"
#include "ui/theme_mode.h"
#include "ui/theme_selector.h"
#include "ui/theme_style.h"
#include "ui/toggle_switch.h"

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QVBoxLayout>
#include <QtTest>
#include <memory>
#include <optional>

namespace {
// Stores the question dialog's answer once it completes; the optional stays empty while the dialog
// is open, so a test can tell "not yet answered" from false.
QCoro::Task<void> storeResult(QCoro::Task<bool> task, std::optional<bool>* out) {
    *out = co_await std::move(task);
}

// Sets *done only after the dialog's task completes, i.e. once the dialog has closed; done must
// outlive the dialog.
QCoro::Task<void> markDone(QCoro::Task<void> task, bool* done) {
    co_await std::move(task);
    *done = true;
}

// A shell with a plain home page, on screen.
struct Shell {
    // Declaration order matters: the platform and log folder exist before root is built with the
    // platform, and root exists before the shell built from its holders.
    FakePlatform platform;
    QTemporaryDir logs;
    std::unique_ptr<AppRoot> root =
        std::make_unique<AppRoot>(platform, std::make_shared<PtySerialPortApi>());
    std::unique_ptr<AppShell> app;

    // The home page factory is given the shell as parent. The log folder is passed with a trailing
    // "/", and the shell test expects the logger to report exactly that path.
    Shell() {
        app = std::make_unique<AppShell>(
            root->holdersFor<AppShell>(), QStringLiteral("Shell"),
            [](QWidget* shell) {
                auto* page = new QWidget(shell);
                page->setObjectName(QStringLiteral("home"));
                return page;
            },
            logs.path() + "/");
        app->resize(800, 600);
        app->show();
        QVERIFY(QTest::qWaitForWindowExposed(app.get()));
    }
    // The shell is released before root, the order the members would go in anyway, made explicit
    // because the shell was built from root's holders.
    ~Shell() {
        app.reset();
        root.reset();
    }
    NoticeQueue& notices() { return root->noticeQueue(); }
};

// childAt returns the frontmost child widget at p in root's coordinates, so this tells which
// widget lies on top at a point.
QWidget* topAt(QWidget* root, QPoint p) {
    return root->childAt(p);
}

void click(QWidget* w, QPoint pos) {
    QTest::mouseClick(w, Qt::LeftButton, Qt::NoModifier, pos);
}
} // namespace

class TestUiWidgets : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Runs before every test, so a test that overrides the probe does not affect the next one.
    void init() {
        ThemeStyle::setSystemDarkProbe([] { return false; });
    }

    void shellBuildsHomeAndStartsLogFile();
    void noticesQueuedInOrderInFrontOfDialog();
    void noticesDroppedWithoutShell();
    void questionDialogSaveYieldsTrueAfterAction();
    void questionDialogDismissedYieldsFalse_data();
    void questionDialogDismissedYieldsFalse();
    void scaffoldDialogClickInsideKeepsItOpen();
    void themeSelectorSwitchesWholeShell();
    void systemDarkModeIsFollowed();
    void logoCompactAtOrBelow170();
    void outlinedIconButtonWithoutActionIsDisabled();
    void platformReportsFinishedResizeOnce();
    void platformMinimumSizeAndPreventClose();
    void toggleSwitchTakesItsPlacesLook_data();
    void toggleSwitchTakesItsPlacesLook();
    void enterPressesTheFocusedButton();
    void themeTextReadsOnItsBackground_data();
    void themeTextReadsOnItsBackground();
    void focusRingsAndScrollBarsInTheTheme_data();
    void focusRingsAndScrollBarsInTheTheme();
};

void TestUiWidgets::shellBuildsHomeAndStartsLogFile() {
    Shell s;
    QVERIFY(s.app->home());
    // The home page fills the whole shell.
    QCOMPARE(s.app->home()->geometry(), s.app->rect());
    QCOMPARE(s.app->windowTitle(), QStringLiteral("Shell"));
    // Building the shell attaches it as the notice queue's host.
    QVERIFY(s.notices().hostAttached());
    // The logger takes up the folder later, so the test waits up to 10 s for it.
    QTRY_COMPARE_WITH_TIMEOUT(s.root->logger().logDirectoryPath(), s.logs.path() + "/", 10000);
}

void TestUiWidgets::noticesQueuedInOrderInFrontOfDialog() {
    Shell s;
    auto* content = new QLabel(QStringLiteral("dialog body"));
    content->setMinimumSize(300, 200);
    bool closed = false;
    // A dialog is opened first, so the notices must show over its dimmed layer.
    markDone(showScaffoldDialog(s.app->home(), content), &closed);
    QVERIFY(DialogOverlay::topMost(s.app.get()));

    s.notices().showError(QStringLiteral("first"));
    s.notices().showInfo(QStringLiteral("second"));
    s.notices().showError(QStringLiteral("third"));
    NoticeHost* host = s.app->noticeHost();
    // Of three queued notices only the first shows; the others wait.
    QCOMPARE(host->text(), QStringLiteral("first"));
    QCOMPARE(host->background(), QColor::fromRgba(Notice::errorColor));
    QVERIFY(host->isVisible());
    // At the bottom of the window and in front of the dialog's dimmed layer.
    QCOMPARE(host->geometry().bottom(), s.app->rect().bottom());
    // Polled, because the host may be raised above the overlay on a later event.
    QTRY_COMPARE(topAt(s.app.get(), host->geometry().center()), static_cast<QWidget*>(host));

    // One after another, each for its full time, never replacing each other.
    QTest::qWait(NoticeQueue::displayMs / 2);
    QCOMPARE(host->text(), QStringLiteral("first"));
    QTRY_COMPARE_WITH_TIMEOUT(host->text(), QStringLiteral("second"), 10000);
    QCOMPARE(host->background(), QColor::fromRgba(Notice::infoColor));
    QTRY_COMPARE_WITH_TIMEOUT(host->text(), QStringLiteral("third"), 10000);
    QTRY_VERIFY_WITH_TIMEOUT(!host->isVisible(), 10000);
    // Notices coming and going leave the dialog open.
    QVERIFY(!closed);
}

void TestUiWidgets::noticesDroppedWithoutShell() {
    FakePlatform platform;
    AppRoot root(platform, std::make_shared<PtySerialPortApi>());
    {
        // No home page factory and no log folder: just enough to attach and detach the notice
        // host.
        auto* app = new AppShell(root.holdersFor<AppShell>(), "x", {}, QString());
        QVERIFY(root.noticeQueue().hostAttached());
        delete app;
    }
    // Deleting the shell detaches the host. A notice shown afterwards is dropped, so current()
    // stays empty.
    QVERIFY(!root.noticeQueue().hostAttached());
    root.noticeQueue().showError(QStringLiteral("gone"));
    QVERIFY(!root.noticeQueue().current());
}

void TestUiWidgets::questionDialogSaveYieldsTrueAfterAction() {
    Shell s;
    QStringList ran;
    QWidget* context = s.app->home();
    // Each action closes the dialog itself. The expected result is true, and only after the save
    // action has run.
    PressAction save{[&ran, context] {
                         ran << QStringLiteral("save");
                         closeDialog(context);
                     },
                     QStringLiteral("Save changes"), QStringLiteral("save")};
    PressAction discard{[&ran, context] {
                            ran << QStringLiteral("discard");
                            closeDialog(context);
                        },
                        QStringLiteral("Discard changes"), QStringLiteral("clear")};
    std::optional<bool> result;
    storeResult(showQuestionDialog(context, save, discard), &result);
    DialogOverlay* overlay = DialogOverlay::topMost(context);
    QVERIFY(overlay);

    // Found by object name: "secondAction" is the discard button and "firstAction" the save
    // button.
    auto* left = overlay->findChild<OutlinedIconButton*>(QStringLiteral("secondAction"));
    auto* right = overlay->findChild<OutlinedIconButton*>(QStringLiteral("firstAction"));
    QVERIFY(left && right);
    // Discard on the left, save on the right; icons only, labels as tooltips.
    QVERIFY(left->mapTo(overlay, QPoint()).x() < right->mapTo(overlay, QPoint()).x());
    QCOMPARE(left->button()->toolTip(), QStringLiteral("Discard changes"));
    QCOMPARE(right->button()->toolTip(), QStringLiteral("Save changes"));
    QCOMPARE(right->button()->iconName(), QStringLiteral("save"));
    // Icon-only button: an empty text, with its label kept in the tooltip.
    QVERIFY(right->button()->text().isEmpty());
    const QStringList labels = [&] {
        QStringList texts;
        for (QLabel* l : overlay->findChildren<QLabel*>())
            texts << l->text();
        return texts;
    }();
    QVERIFY(labels.contains(QStringLiteral("This file has unsaved changes!")));
    QVERIFY(labels.contains(
        QStringLiteral("Do you want to save the changes before closing the file?")));

    click(right->button(), right->button()->rect().center());
    QTRY_VERIFY(result.has_value());
    QCOMPARE(*result, true);
    // Only the pressed action runs; discard never ran.
    QCOMPARE(ran, QStringList{QStringLiteral("save")});
    QTRY_VERIFY(!DialogOverlay::topMost(context));
}

void TestUiWidgets::questionDialogDismissedYieldsFalse_data() {
    QTest::addColumn<bool>("byEscape");
    QTest::newRow("click outside") << false;
    QTest::newRow("escape") << true;
}

void TestUiWidgets::questionDialogDismissedYieldsFalse() {
    QFETCH(bool, byEscape);
    Shell s;
    int ran = 0;
    PressAction a{[&ran] { ++ran; }, QStringLiteral("Save changes"), QStringLiteral("save")};
    PressAction b{[&ran] { ++ran; }, QStringLiteral("Discard changes"), QStringLiteral("clear")};
    std::optional<bool> result;
    storeResult(showQuestionDialog(s.app->home(), a, b), &result);
    DialogOverlay* overlay = DialogOverlay::topMost(s.app.get());
    QVERIFY(overlay);
    if (byEscape)
        QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : overlay,
                        Qt::Key_Escape);
    else
        click(overlay, QPoint(5, 5));
    QTRY_VERIFY(result.has_value());
    QCOMPARE(*result, false);
    // Dismissing gives false and runs neither action.
    QCOMPARE(ran, 0);
}

void TestUiWidgets::scaffoldDialogClickInsideKeepsItOpen() {
    Shell s;
    auto* content = new QWidget;
    content->setMinimumSize(300, 200);
    bool closed = false;
    markDone(showScaffoldDialog(s.app->home(), content), &closed);
    DialogOverlay* overlay = DialogOverlay::topMost(s.app.get());
    QVERIFY(overlay);
    // The overlay covers the whole shell.
    QCOMPARE(overlay->geometry(), s.app->rect());
    // Centred, clicks on its body are absorbed.
    QCOMPARE(content->geometry().center(), overlay->rect().center());
    click(content, QPoint(10, 10));
    // A short wait lets any queued close take effect before checking that the dialog stayed open.
    QTest::qWait(50);
    QVERIFY(!closed);
    QVERIFY(overlay->isVisible());
    // The dimmed area around it closes it.
    click(overlay, QPoint(overlay->width() - 5, overlay->height() / 2));
    QTRY_VERIFY(closed);
}

void TestUiWidgets::themeSelectorSwitchesWholeShell() {
    Shell s;
    // Light at first, because init() makes the probe report no system dark mode.
    QCOMPARE(s.app->palette().color(QPalette::Window), QColor::fromRgba(0xFFFAFAFF));
    auto* logo = new AppLogo(s.root->themeModeSetting(), s.app->home());
    logo->resize(200, 48);
    auto* selector = new ThemeSelector(s.root->themeModeSetting(), s.app->home());
    selector->move(0, 100);
    logo->show();
    selector->show();
    QCOMPARE(selector->toolTip(), QStringLiteral("Switch to dark theme"));
    QCOMPARE(logo->currentPicture(), QStringLiteral(":/images/logo/logo_light.svg"));

    // One click switches the setting to dark. The shell's palette and the theme seen from the home
    // page follow at once.
    click(selector, selector->rect().center());
    QCOMPARE(s.root->themeModeSetting().value(), ThemeMode::dark);
    QCOMPARE(s.app->palette().color(QPalette::Window), QColor::fromRgba(0xFF2A2F37));
    QCOMPARE(ThemeStyle::themeOf(s.app->home()).surface, QColor::fromRgba(0xFF3D494E));
    QCOMPARE(selector->toolTip(), QStringLiteral("Switch to light theme"));
    QCOMPARE(logo->currentPicture(), QStringLiteral(":/images/logo/logo_dark.svg"));
    // The old look fades out over 200 ms and then goes away.
    auto fadeLayers = [&] {
        int n = 0;
        for (QObject* c : s.app->children())
            if (auto* l = qobject_cast<QLabel*>(c); l && !l->pixmap().isNull())
                ++n;
        return n;
    };
    QCOMPARE(fadeLayers(), 1);
    // Polled with a 5 s ceiling, well past the fade's length.
    QTRY_COMPARE_WITH_TIMEOUT(fadeLayers(), 0, 5000);

    click(selector, selector->rect().center());
    QCOMPARE(s.root->themeModeSetting().value(), ThemeMode::light);
    QCOMPARE(s.app->palette().color(QPalette::Window), QColor::fromRgba(0xFFFAFAFF));
}

void TestUiWidgets::systemDarkModeIsFollowed() {
    // The probe is set before the shell is built, so the system setting resolves to dark from the
    // start.
    ThemeStyle::setSystemDarkProbe([] { return true; });
    Shell s;
    QCOMPARE(s.root->themeModeSetting().value(), ThemeMode::system);
    QCOMPARE(s.app->palette().color(QPalette::Window), QColor::fromRgba(0xFF2A2F37));
    ThemeSelector selector(s.root->themeModeSetting());
    // With the effective look dark, the selector offers light.
    QCOMPARE(selector.toolTip(), QStringLiteral("Switch to light theme"));
    AppLogo logo(s.root->themeModeSetting());
    logo.resize(100, 48);
    logo.show();
    // At 100 wide, at or below 170, the logo shows its compact rings picture.
    QCOMPARE(logo.currentPicture(), QStringLiteral(":/images/logo/rings_dark_m.svg"));
    QCOMPARE(logo.accessibleName(), QStringLiteral("Quendal Rings"));
}

void TestUiWidgets::logoCompactAtOrBelow170() {
    ThemeModeSetting theme;
    theme.setValue(ThemeMode::light);
    AppLogo logo(theme);
    // 171 wide is one above the threshold: full logo.
    logo.resize(171, 48);
    logo.show();
    QCOMPARE(logo.currentPicture(), QStringLiteral(":/images/logo/logo_light.svg"));
    QCOMPARE(logo.accessibleName(), QStringLiteral("Quendal Logo"));
    // 170 is at the threshold, so the compact picture and its name take over.
    logo.resize(170, 48);
    QCOMPARE(logo.currentPicture(), QStringLiteral(":/images/logo/rings_light_m.svg"));
    QCOMPARE(logo.accessibleName(), QStringLiteral("Quendal Rings"));
}

void TestUiWidgets::outlinedIconButtonWithoutActionIsDisabled() {
    // An empty action disables the button; it still takes its 40×40 size.
    OutlinedIconButton none(QStringLiteral("save"), {}, QStringLiteral("Save changes"));
    QVERIFY(!none.button()->isEnabled());
    QCOMPARE(none.size(), QSize(40, 40));
    int pressed = 0;
    OutlinedIconButton some(
        QStringLiteral("save"), [&pressed] { ++pressed; }, QString());
    some.show();
    // (20, 20) is the centre of the 40×40 button; one click runs the action once.
    click(some.button(), QPoint(20, 20));
    QCOMPARE(pressed, 1);
}

void TestUiWidgets::platformReportsFinishedResizeOnce() {
    QtPlatform platform;
    QWidget window;
    window.resize(500, 500);
    platform.setWindow(&window);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // Waiting 600 ms lets reports from showing the window pass before the spies are attached.
    QTest::qWait(600);
    QSignalSpy resized(&platform, &Platform::windowResized);
    QSignalSpy moved(&platform, &Platform::windowMoved);
    // A drag of the window's edge: many sizes in quick succession.
    for (int i = 1; i <= 10; ++i)
        window.resize(500 + 10 * i, 500 + 5 * i);
    // A run of resizes gives one report, once the resizing stops.
    QTRY_COMPARE_WITH_TIMEOUT(resized.count(), 1, 5000);
    QCOMPARE(platform.windowBounds().size(), QSizeF(600, 550));
    // A further 700 ms with no second report shows the report is not repeated.
    QTest::qWait(700);
    QCOMPARE(resized.count(), 1);
    QCOMPARE(moved.count(), 0);

    // Bounds set by the platform come back as they were set.
    platform.setWindowBounds(QRectF(40, 50, 640, 480));
    QCOMPARE(platform.windowBounds(), QRectF(40, 50, 640, 480));
}

void TestUiWidgets::platformMinimumSizeAndPreventClose() {
    QtPlatform platform;
    QWidget window;
    platform.setWindow(&window);
    platform.setMinimumWindowSize(QSizeF(400, 400));
    window.show();
    // A resize below the minimum is clamped in both directions, to 400×400.
    window.resize(300, 200);
    QCOMPARE(window.size(), QSize(400, 400));

    QSignalSpy closeRequests(&platform, &Platform::windowCloseRequested);
    platform.setPreventClose(true);
    // With close prevented, close() is refused and the window stays. The platform emits one
    // windowCloseRequested instead.
    QVERIFY(!window.close());
    QVERIFY(window.isVisible());
    QCOMPARE(closeRequests.count(), 1);
}

void TestUiWidgets::toggleSwitchTakesItsPlacesLook_data() {
    QTest::addColumn<bool>("dark");
    QTest::addColumn<int>("place");
    QTest::addColumn<QSize>("size");
    const QSize large(44, 28);
    const QSize compact(40, 24);
    for (bool dark : {false, true}) {
        const char* theme = dark ? "dark" : "light";
        // Place 0 is settings, 1 the tab bar, 2 the filter, matching the order of the looks array
        // in the test. Settings uses the large 44×28 size; the others use 40×24.
        QTest::addRow("%s settings", theme) << dark << 0 << large;
        QTest::addRow("%s tab bar", theme) << dark << 1 << compact;
        QTest::addRow("%s filter", theme) << dark << 2 << compact;
    }
}

// One switch widget, drawn in the colours the theme gives each place: the
// thumb sits at the track's end for the value, in that place's colour.
void TestUiWidgets::toggleSwitchTakesItsPlacesLook() {
    QFETCH(bool, dark);
    QFETCH(int, place);
    QFETCH(QSize, size);
    // Pointers to members of AppTheme; theme.*looks[place] picks that place's SwitchTheme from the
    // light or dark theme.
    const ToggleSwitch::Look looks[] = {&AppTheme::settingsSwitch, &AppTheme::tabBarSwitch,
                                        &AppTheme::filterSwitch};
    const AppTheme& theme = dark ? darkTheme() : lightTheme();
    const SwitchTheme& look = theme.*looks[place];
    QWidget root;
    ThemeStyle::apply(&root, theme);
    // The settings switch is made without a look, so the default look must be the settings one.
    auto* toggle = place == 0 ? new ToggleSwitch(&root) : new ToggleSwitch(looks[place], &root);
    QCOMPARE(toggle->sizeHint(), size);
    toggle->resize(size);
    root.show();
    QVERIFY(QTest::qWaitForWindowExposed(&root));
    QSignalSpy clicked(toggle, &QAbstractButton::clicked);

    // Distance from the centre to the thumb's centre at either end: half the free travel of the
    // thumb along the track, plus the look's overhang.
    const int thumbReach = (ToggleSwitch::trackWidth - ToggleSwitch::thumbSize) / 2 + look.overhang;
    const QPoint offCentre(size.width() / 2 - thumbReach, size.height() / 2);
    const QPoint onCentre(size.width() / 2 + thumbReach, size.height() / 2);
    QImage image = toggle->grab().toImage();
    // Unchecked at first: the thumb sits at the off end in the off colour, and the on end is not
    // in the on colour.
    QCOMPARE(image.pixelColor(offCentre).rgb(), look.offThumb.rgb());
    QVERIFY(image.pixelColor(onCentre).rgb() != look.on.rgb());

    // Clicking on the thumb toggles the switch, emitting clicked once.
    QTest::mouseClick(toggle, Qt::LeftButton, Qt::NoModifier, offCentre);
    QCOMPARE(clicked.count(), 1);
    QVERIFY(toggle->isChecked());
    image = toggle->grab().toImage();
    QCOMPARE(image.pixelColor(onCentre).rgb(), look.on.rgb());
    QVERIFY(image.pixelColor(offCentre).rgb() != look.offThumb.rgb());
}

// Enter and Return press a focused push or icon button as Space does; check
// boxes keep Enter for what holds them.
void TestUiWidgets::enterPressesTheFocusedButton() {
    QWidget window;
    auto* column = new QVBoxLayout(&window);
    auto* push = new QPushButton(QStringLiteral("Save"), &window);
    auto* icon = new IconButton(QStringLiteral("save"), 24, 15, &window);
    auto* box = new QCheckBox(QStringLiteral("Autosave"), &window);
    for (QWidget* w :
         {static_cast<QWidget*>(push), static_cast<QWidget*>(icon), static_cast<QWidget*>(box)})
        column->addWidget(w);
    new ButtonKeys(&window);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QSignalSpy pushed(push, &QAbstractButton::clicked);
    QSignalSpy iconPressed(icon, &QAbstractButton::clicked);

    struct Case {
        QAbstractButton* button;
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        QSignalSpy* spy;
        int expected;
    };
    // Expected counts are running totals per spy. Ctrl+Return leaves the push button at 3, so a
    // modified Return does not press.
    const Case cases[] = {
        {push, Qt::Key_Return, Qt::NoModifier, &pushed, 1},
        {push, Qt::Key_Enter, Qt::KeypadModifier, &pushed, 2},
        {push, Qt::Key_Space, Qt::NoModifier, &pushed, 3},
        {push, Qt::Key_Return, Qt::ControlModifier, &pushed, 3},
        {icon, Qt::Key_Return, Qt::NoModifier, &iconPressed, 1},
        {icon, Qt::Key_Space, Qt::NoModifier, &iconPressed, 2},
    };
    for (const Case& c : cases) {
        c.button->setFocus(Qt::TabFocusReason);
        QCOMPARE(QApplication::focusWidget(), c.button);
        // Keys go to the window handle, so they travel the normal route to the focused widget
        // instead of straight to the button.
        QTest::keyClick(window.windowHandle(), c.key, c.modifiers);
        QTRY_COMPARE(c.spy->size(), c.expected);
    }
    box->setFocus(Qt::TabFocusReason);
    QTest::keyClick(window.windowHandle(), Qt::Key_Return);
    QTest::qWait(50);
    // Return does not check the focused check box.
    QVERIFY(!box->isChecked());
    // A disabled button stays quiet.
    push->setEnabled(false);
    // Return is sent straight to the disabled button; the count stays at 3.
    QTest::keyClick(push, Qt::Key_Return);
    QTest::qWait(200);
    QCOMPARE(pushed.size(), 3);
}

void TestUiWidgets::themeTextReadsOnItsBackground_data() {
    QTest::addColumn<bool>("dark");
    QTest::newRow("light") << false;
    QTest::newRow("dark") << true;
}

// Every text colour of both themes reads at 4.5:1 or more on the background
// it is drawn on, and the shades chosen for that keep their colour's hue.
void TestUiWidgets::themeTextReadsOnItsBackground() {
    QFETCH(bool, dark);
    // The ratio itself, at its ends and at a known value.
    QCOMPARE(contrastRatio(Qt::black, Qt::white), 21.0);
    QCOMPARE(contrastRatio(Qt::white, Qt::white), 1.0);
    QVERIFY(qAbs(contrastRatio(QColor(0x77, 0x77, 0x77), Qt::white) - 4.48) < 0.01);

    const AppTheme& theme = dark ? darkTheme() : lightTheme();
    const std::vector<TextPair> pairs = textPairs(theme);
    // At least 12 pairs, so an empty or shortened list cannot pass the loop unchecked.
    QVERIFY(pairs.size() >= 12);
    for (const TextPair& pair : pairs) {
        QVERIFY2(pair.text.isValid() && pair.background.isValid(), pair.name);
        // Both colours must be opaque, since with transparency the ratio would depend on what lies
        // underneath.
        QVERIFY2(pair.text.alpha() == 255 && pair.background.alpha() == 255, pair.name);
        const qreal ratio = contrastRatio(pair.text, pair.background);
        QVERIFY2(ratio >= 4.5, qPrintable(QStringLiteral("%1: %2 on %3 is %4:1")
                                              .arg(QLatin1String(pair.name), pair.text.name(),
                                                   pair.background.name())
                                              .arg(ratio, 0, 'f', 2)));
    }
    // Hues within 3 degrees count as the same colour.
    auto hueNear = [](const QColor& a, QRgb b) {
        return qAbs(a.hslHue() - QColor::fromRgba(b).hslHue()) <= 3;
    };
    QVERIFY(hueNear(theme.commandText, dark ? 0xFF33FF0F : 0xFF8AE0F6));
    QVERIFY(hueNear(theme.comment, 0xFF007400));
    QVERIFY(hueNear(theme.primary, dark ? 0xFF588CC0 : 0xFF353464));
    // The focus ring is no text, but must stand out from what surrounds it.
    for (const QColor& around : {theme.pageBackground, theme.surface, theme.card})
        QVERIFY(contrastRatio(theme.focusRing, around) >= 3.0);
}

void TestUiWidgets::focusRingsAndScrollBarsInTheTheme_data() {
    QTest::addColumn<bool>("dark");
    QTest::newRow("light") << false;
    QTest::newRow("dark") << true;
}

// Inside the shell: the focused push button and icon button show a ring in
// the theme's focus colour, and scroll bars are drawn in the theme's colours
// without arrow boxes.
void TestUiWidgets::focusRingsAndScrollBarsInTheTheme() {
    QFETCH(bool, dark);
    Shell s;
    s.root->themeModeSetting().setValue(dark ? ThemeMode::dark : ThemeMode::light);
    const AppTheme& theme = dark ? darkTheme() : lightTheme();
    // Compared by address: the shell uses the very theme object that darkTheme() or lightTheme()
    // returns.
    QCOMPARE(&s.app->theme(), &theme);
    QWidget* home = s.app->home();
    auto* push = new QPushButton(QStringLiteral("Save"), home);
    push->move(20, 20);
    auto* other = new QPushButton(QStringLiteral("Other"), home);
    other->move(20, 80);
    auto* icon = new IconButton(QStringLiteral("settings"), 24, 20, home);
    icon->setGeometry(200, 20, 40, 40);
    auto* area = new QScrollArea(home);
    area->setGeometry(300, 20, 200, 200);
    auto* tall = new QWidget;
    tall->setMinimumSize(180, 2000);
    area->setWidget(tall);
    area->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    for (QWidget* w : {static_cast<QWidget*>(push), static_cast<QWidget*>(other),
                       static_cast<QWidget*>(icon), static_cast<QWidget*>(area)})
        w->show();
    // Past the theme's cross-fade: a picture of the old look over the shell.
    auto fading = [&s] {
        for (QObject* c : s.app->children())
            if (auto* l = qobject_cast<QLabel*>(c); l && !l->pixmap().isNull())
                return true;
        return false;
    };
    // Pixels are grabbed only once the picture of the old look has gone, since it would cover what
    // is being checked.
    QTRY_VERIFY(!fading());
    auto grabbed = [&s](QWidget* w) {
        // Grabs the shell over the widget's area, so the picture shows what is actually drawn on
        // screen there.
        return s.app->grab(QRect(w->mapTo(s.app.get(), QPoint(0, 0)), w->size())).toImage();
    };
    // Per-channel tolerance on red, green and blue; alpha is ignored.
    auto same = [](QColor a, QColor b, int tolerance) {
        return qAbs(a.red() - b.red()) <= tolerance && qAbs(a.green() - b.green()) <= tolerance &&
               qAbs(a.blue() - b.blue()) <= tolerance;
    };

    // The push button: the ring along its left edge while focused only.
    s.app->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(s.app.get()));
    push->setFocus(Qt::TabFocusReason);
    QTRY_VERIFY(push->hasFocus());
    QImage image = grabbed(push);
    // One pixel in from the left edge, at half height, is where the ring is checked.
    const QPoint edge(0, image.height() / 2);
    QVERIFY2(same(image.pixelColor(edge.x() + 1, edge.y()), theme.focusRing, 8),
             qPrintable(image.pixelColor(edge.x() + 1, edge.y()).name()));
    image = grabbed(other);
    // The unfocused button, checked at the same spot, must differ from the ring colour even with
    // the wide tolerance of 60.
    QVERIFY(!same(image.pixelColor(edge.x() + 1, edge.y()), theme.focusRing, 60));

    // The icon button: a ring around the icon, below its centre's top.
    icon->setFocus(Qt::TabFocusReason);
    QTRY_VERIFY(icon->hasFocus());
    image = grabbed(icon);
    bool ring = false;
    // Scans the top six rows of the centre column for the ring.
    for (int y = 0; y < 6; ++y)
        ring |= same(image.pixelColor(image.width() / 2, y), theme.focusRing, 40);
    QVERIFY(ring);

    // The scroll bar: in the dark theme nothing near white (no arrow boxes),
    // and in both the handle stands out from the track.
    QScrollBar* bar = area->verticalScrollBar();
    QVERIFY(bar->isVisible());
    image = grabbed(bar);
    // The bottom row is taken as the track, since the handle of a view scrolled to the top sits at
    // the top.
    const QColor background = image.pixelColor(image.width() / 2, image.height() - 1);
    int lightest = 0;
    // The lightest grey value anywhere in the bar; in the dark theme it must stay below 200.
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            lightest = qMax(lightest, qGray(image.pixel(x, y)));
    if (dark)
        QVERIFY2(lightest < 200, qPrintable(QString::number(lightest)));
    // The handle at the top stands out from the track at 3:1 or more.
    const QColor top = image.pixelColor(image.width() / 2, 12);
    QVERIFY2(contrastRatio(top, background) >= 3.0,
             qPrintable(top.name() + QLatin1Char(' ') + background.name()));
}

QTEST_MAIN(TestUiWidgets)
#include "test_ui_widgets.moc"
