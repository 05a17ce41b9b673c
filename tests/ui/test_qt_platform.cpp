// The real platform against Qt's own file dialog and a real window on the
// offscreen platform: every chooser is driven the way a user drives it (type
// into the file name field, press the dialog's buttons) and must hand the
// choice back to the caller.

#include "ui/qt_platform.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QListView>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>
#include <optional>

namespace {
// Runs the chooser's task and writes its answer into *out when it finishes. The tests look for the
// dialog right after this call, so the chooser must already have its dialog open when storeResult
// returns. The optional stays empty while the user is still choosing. A filled optional holding an
// empty value means the user cancelled. *out must outlive the task, which is why each test keeps
// its optional until QTRY_VERIFY sees it filled.
template <typename T> QCoro::Task<void> storeResult(QCoro::Task<T> task, std::optional<T>* out) {
    *out = co_await std::move(task);
}

// Returns the first visible top-level file dialog, or null. Hidden ones are skipped, so a dialog
// that has closed but still exists is not taken for the open one.
QFileDialog* openFileDialog() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* dialog = qobject_cast<QFileDialog*>(w); dialog && dialog->isVisible())
            return dialog;
    return nullptr;
}

// Counts only visible file dialogs. Each test ends by waiting for this to reach 0, which shows the
// chooser closed its dialog once it had the answer.
int visibleFileDialogs() {
    int count = 0;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (qobject_cast<QFileDialog*>(w) && w->isVisible())
            ++count;
    return count;
}

// Types `name` into the dialog's file name field (replacing what is there).
void typeName(QFileDialog* dialog, const QString& name) {
    // Looks the field up by the object name of Qt's own dialog. A QVERIFY here returns from this
    // helper only: the failure is recorded, but the calling test carries on.
    auto* field = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    QVERIFY(field);
    // Select-all and Backspace empty the field first, so a suggested "Demo" followed by typing
    // "Run" gives "Run", not "DemoRun".
    field->selectAll();
    QTest::keyClick(field, Qt::Key_Backspace);
    QTest::keyClicks(field, name);
}

// Clicks the named entries in the dialog's file list, the first plainly and
// the others with Ctrl held, as a user picks several files.
void selectInList(QFileDialog* dialog, const QStringList& names) {
    // The dialog's file list is found by its object name, in the same way as the name field.
    auto* view = dialog->findChild<QListView*>(QStringLiteral("listView"));
    QVERIFY(view);
    // Searches only the rows directly under the view's root index (the folder shown), matching
    // column 0's display text exactly. It returns an invalid index while the entry is not listed
    // yet.
    auto indexOf = [view](const QString& name) {
        QAbstractItemModel* model = view->model();
        for (int row = 0; row < model->rowCount(view->rootIndex()); ++row) {
            const QModelIndex index = model->index(row, 0, view->rootIndex());
            if (index.data().toString() == name)
                return index;
        }
        return QModelIndex();
    };
    // The first name is clicked plainly to start a fresh selection and the rest with Ctrl held to
    // add to it. An empty list clicks nothing.
    for (const QString& name : names) {
        // The folder is read in the background.
        QTRY_VERIFY(indexOf(name).isValid());
        // The click goes to the viewport, at the centre of the entry's visual rectangle in
        // viewport coordinates, which is where the view receives mouse events.
        QTest::mouseClick(view->viewport(), Qt::LeftButton,
                          name == names.first() ? Qt::NoModifier : Qt::ControlModifier,
                          view->visualRect(indexOf(name)).center());
    }
}

// Null when the dialog has no child named "buttonBox" or the box lacks that standard button;
// press() then fails on its QVERIFY.
QPushButton* button(QFileDialog* dialog, QDialogButtonBox::StandardButton which) {
    auto* box = dialog->findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"));
    return box ? box->button(which) : nullptr;
}

void press(QPushButton* b) {
    QVERIFY(b);
    // The Open or Save button may still be disabled just after typing or clicking. Clicking a
    // disabled button does nothing, so the helper waits for it to become enabled.
    QTRY_VERIFY(b->isEnabled());
    QTest::mouseClick(b, Qt::LeftButton);
}

// Answers the next question box (shown modally from inside a button press)
// with `answer` and keeps its text.
class QuestionAnswerer : public QObject {
public:
    // The box runs its own modal loop inside press(), so test code after press() cannot reach it
    // until it closes. A 10 ms timer still fires inside that nested loop, and there it records
    // each visible box's text and answers it. A box without the wanted button is rejected so the
    // test cannot hang. Polling ends when the answerer is destroyed.
    explicit QuestionAnswerer(QMessageBox::StandardButton answer) : m_answer(answer) {
        m_poll.setInterval(10);
        connect(&m_poll, &QTimer::timeout, this, [this] {
            for (QWidget* w : QApplication::topLevelWidgets()) {
                auto* box = qobject_cast<QMessageBox*>(w);
                if (!box || !box->isVisible())
                    continue;
                questions << box->text();
                if (QAbstractButton* b = box->button(m_answer))
                    b->click();
                else
                    box->reject();
            }
        });
        m_poll.start();
    }
    // Texts of the boxes answered, in the order they appeared; tests compare the count with the
    // number of questions they expect.
    QStringList questions;

private:
    QMessageBox::StandardButton m_answer;
    QTimer m_poll;
};

// Owns the platform, the window it manages and a temporary folder for the files the choosers are
// pointed at.
struct Window {
    QtPlatform platform;
    QWidget window;
    QTemporaryDir dir;

    Window() {
        window.resize(800, 600);
        // The window is handed to the platform before show(), so the platform already has it when
        // it first appears.
        platform.setWindow(&window);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
    }
    QString path(const QString& name) const { return dir.filePath(name); }
    // Creates the file, or empties an existing one, and writes "{}" so it exists on disk for the
    // dialog's list.
    void touch(const QString& name) const {
        QFile f(path(name));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("{}");
    }
};
} // namespace

class TestQtPlatform : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void documentsFolder_data();
    void documentsFolder();
    void pickFiles_data();
    void pickFiles();
    void pickSaveFile_data();
    void pickSaveFile();
    void commandFileFilters_data();
    void commandFileFilters();
    void pickDirectory_data();
    void pickDirectory();
    void choosersFollowEachOther();
    void finishedMoveReported();
    void destroyWindowClosesEvenWhilePrevented();
};

void TestQtPlatform::documentsFolder_data() {
    QTest::addColumn<QByteArray>("userDirs");
    QTest::addColumn<QString>("expected");
    QTest::newRow("default") << QByteArray() << QStringLiteral("Documents");
    QTest::newRow("user's own folder")
        << QByteArray("XDG_DOCUMENTS_DIR=\"$HOME/Papers\"\n") << QStringLiteral("Papers");
}

// HOME is pointed at an empty temporary folder and XDG_CONFIG_HOME is unset, so the only folder
// settings in view are those this row writes under home/.config.
void TestQtPlatform::documentsFolder() {
    QFETCH(QByteArray, userDirs);
    QFETCH(QString, expected);
    QTemporaryDir home;
    const QByteArray oldHome = qgetenv("HOME");
    const QByteArray oldConfig = qgetenv("XDG_CONFIG_HOME");
    qputenv("HOME", QFile::encodeName(home.path()));
    qunsetenv("XDG_CONFIG_HOME");
    if (!userDirs.isEmpty()) {
        QDir(home.path()).mkpath(QStringLiteral(".config"));
        QFile f(home.filePath(QStringLiteral(".config/user-dirs.dirs")));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(userDirs);
    }
    // The environment is restored before QCOMPARE, because a failing QCOMPARE returns at once and
    // would leave HOME at a removed folder for later tests. XDG_CONFIG_HOME is put back only if it
    // was set and non-empty before.
    const QString documents = QtPlatform().documentsPath();
    qputenv("HOME", oldHome);
    if (!oldConfig.isEmpty())
        qputenv("XDG_CONFIG_HOME", oldConfig);
    // No trailing separator: callers append "/ostrilo2/…".
    QCOMPARE(documents, home.path() + "/" + expected);
}

void TestQtPlatform::pickFiles_data() {
    QTest::addColumn<QString>("typed");       // into the file name field
    QTest::addColumn<QStringList>("clicked"); // in the file list
    QTest::addColumn<QStringList>("expected");
    QTest::newRow("one file typed")
        << QStringLiteral("a.json") << QStringList{} << QStringList{"a.json"};
    QTest::newRow("one file clicked")
        << QString() << QStringList{"b.json"} << QStringList{"b.json"};
    QTest::newRow("several clicked")
        << QString() << QStringList{"a.json", "b.json"} << QStringList{"a.json", "b.json"};
    // With nothing expected, the test presses Cancel; typed and clicked are unused on this row.
    QTest::newRow("cancelled") << QString() << QStringList{} << QStringList{};
}

void TestQtPlatform::pickFiles() {
    QFETCH(QString, typed);
    QFETCH(QStringList, clicked);
    QFETCH(QStringList, expected);
    Window w;
    w.touch(QStringLiteral("a.json"));
    w.touch(QStringLiteral("b.json"));
    std::optional<QStringList> picked;
    storeResult(w.platform.pickFiles(QStringLiteral("Open command file"), {QStringLiteral("json")},
                                     w.dir.path()),
                &picked);
    QFileDialog* dialog = openFileDialog();
    QVERIFY(dialog);
    QCOMPARE(dialog->windowTitle(), QStringLiteral("Open command file"));
    QCOMPARE(dialog->directory().absolutePath(), w.dir.path());
    QVERIFY(dialog->nameFilters().join(' ').contains(QStringLiteral("*.json")));
    // Nothing is answered while the dialog is open: the chooser waits for the user.
    QVERIFY(!picked);
    if (expected.isEmpty()) {
        press(button(dialog, QDialogButtonBox::Cancel));
    } else {
        if (!typed.isEmpty())
            typeName(dialog, typed);
        selectInList(dialog, clicked);
        press(button(dialog, QDialogButtonBox::Open));
    }
    // The answer arrives through the coroutine only after the dialog closes, so the test polls for
    // it.
    QTRY_VERIFY(picked);
    QStringList paths;
    // Expected names become absolute paths in the temporary folder, in click order. Cancelling
    // must give a filled but empty list.
    for (const QString& name : expected)
        paths << w.path(name);
    QCOMPARE(*picked, paths);
    QTRY_COMPARE(visibleFileDialogs(), 0);
}

void TestQtPlatform::pickSaveFile_data() {
    QTest::addColumn<QString>("existing");
    QTest::addColumn<QString>("typed"); // empty: the suggested name as it is
    QTest::addColumn<int>("answer");    // to the question whether to replace
    QTest::addColumn<QString>("expected");
    QTest::addColumn<int>("questions");
    QTest::newRow("suggested name")
        << QString() << QString() << int(QMessageBox::Yes) << QStringLiteral("Demo.json") << 0;
    QTest::newRow("new name gets the extension")
        << QString() << QStringLiteral("Run") << int(QMessageBox::Yes) << QStringLiteral("Run.json")
        << 0;
    QTest::newRow("replacing asked about with the extension")
        << QStringLiteral("Run.json") << QStringLiteral("Run") << int(QMessageBox::Yes)
        << QStringLiteral("Run.json") << 1;
    // Answering No keeps the dialog open. An empty expected value tells the test to cancel
    // afterwards and expect an empty path.
    QTest::newRow("not replaced: still choosing, then cancelled")
        << QStringLiteral("Run.json") << QStringLiteral("Run") << int(QMessageBox::No) << QString()
        << 1;
}

void TestQtPlatform::pickSaveFile() {
    QFETCH(QString, existing);
    QFETCH(QString, typed);
    QFETCH(int, answer);
    QFETCH(QString, expected);
    QFETCH(int, questions);
    Window w;
    if (!existing.isEmpty())
        w.touch(existing);
    std::optional<QString> picked;
    storeResult(w.platform.pickSaveFile(QStringLiteral("Save command file"), QStringLiteral("Demo"),
                                        {QStringLiteral("json")}, w.dir.path()),
                &picked);
    QFileDialog* dialog = openFileDialog();
    QVERIFY(dialog);
    QCOMPARE(dialog->acceptMode(), QFileDialog::AcceptSave);
    auto* field = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    QVERIFY(field);
    // The suggested name is shown without its extension; the "suggested name" row expects
    // Demo.json, so the extension is added on accept.
    QCOMPARE(field->text(), QStringLiteral("Demo"));
    if (!typed.isEmpty())
        typeName(dialog, typed);
    {
        QuestionAnswerer answerer(static_cast<QMessageBox::StandardButton>(answer));
        press(button(dialog, QDialogButtonBox::Save));
        QCOMPARE(answerer.questions.size(), questions);
        // The question must name the file as it will be written: typing "Run" over an existing
        // "Run.json" must be asked about as "Run.json".
        if (questions > 0)
            QVERIFY2(answerer.questions.first().contains(existing),
                     qPrintable(answerer.questions.first()));
    }
    if (expected.isEmpty()) {
        // Not replaced: the user is still choosing.
        QVERIFY(dialog->isVisible());
        QVERIFY(!picked);
        press(button(dialog, QDialogButtonBox::Cancel));
        QTRY_VERIFY(picked);
        QCOMPARE(*picked, QString());
    } else {
        QTRY_VERIFY(picked);
        QCOMPARE(*picked, w.path(expected));
    }
    QTRY_COMPARE(visibleFileDialogs(), 0);
}

// Named filters are offered as they are; a name without an extension gets
// the first one offered, any other extension stays.
void TestQtPlatform::commandFileFilters_data() {
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("expected");
    QTest::newRow("text file") << QStringLiteral("notes.txt") << QStringLiteral("notes.txt");
    QTest::newRow("no extension") << QStringLiteral("Run") << QStringLiteral("Run.json");
}

void TestQtPlatform::commandFileFilters() {
    QFETCH(QString, typed);
    QFETCH(QString, expected);
    Window w;
    const QStringList filters{QStringLiteral("Command files (*.json *.txt)"),
                              QStringLiteral("All files (*)")};
    std::optional<QString> picked;
    storeResult(w.platform.pickSaveFile(QStringLiteral("Save command file"), QStringLiteral("Demo"),
                                        filters, w.dir.path()),
                &picked);
    QFileDialog* dialog = openFileDialog();
    QVERIFY(dialog);
    // Filters given as full "Name (patterns)" strings reach the dialog unchanged, not rebuilt from
    // extensions.
    QCOMPARE(dialog->nameFilters(), filters);
    typeName(dialog, typed);
    press(button(dialog, QDialogButtonBox::Save));
    QTRY_VERIFY(picked);
    QCOMPARE(*picked, w.path(expected));
    QTRY_COMPARE(visibleFileDialogs(), 0);
}

void TestQtPlatform::pickDirectory_data() {
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("expected");
    QTest::newRow("folder chosen") << QStringLiteral("exports") << QStringLiteral("exports");
    QTest::newRow("cancelled") << QString() << QString();
}

void TestQtPlatform::pickDirectory() {
    QFETCH(QString, typed);
    QFETCH(QString, expected);
    Window w;
    // The "exports" folder is created so that typing its name picks an existing folder.
    QVERIFY(QDir(w.dir.path()).mkpath(QStringLiteral("exports")));
    std::optional<QString> picked;
    storeResult(w.platform.pickDirectory(QStringLiteral("Export"), w.dir.path()), &picked);
    QFileDialog* dialog = openFileDialog();
    QVERIFY(dialog);
    // The directory chooser is a file dialog in Directory mode, answered with Open or Cancel.
    QCOMPARE(dialog->fileMode(), QFileDialog::Directory);
    if (typed.isEmpty()) {
        press(button(dialog, QDialogButtonBox::Cancel));
    } else {
        typeName(dialog, typed);
        press(button(dialog, QDialogButtonBox::Open));
    }
    QTRY_VERIFY(picked);
    // A cancel gives an empty path; a pick gives the folder's absolute path.
    QCOMPARE(*picked, expected.isEmpty() ? QString() : w.path(expected));
    QTRY_COMPARE(visibleFileDialogs(), 0);
}

void TestQtPlatform::choosersFollowEachOther() {
    // Each chooser leaves nothing behind that a later one could trip over:
    // the dialogs are gone once their answers are in.
    Window w;
    w.touch(QStringLiteral("a.json"));
    for (int round = 0; round < 3; ++round) {
        std::optional<QStringList> picked;
        storeResult(
            w.platform.pickFiles(QStringLiteral("Open"), {QStringLiteral("json")}, w.dir.path()),
            &picked);
        // Exactly one visible dialog: a dialog left visible by an earlier round would make this 2.
        QTRY_COMPARE(visibleFileDialogs(), 1);
        // QPointer becomes null only when the dialog object is destroyed, so the wait below checks
        // deletion, not just hiding.
        QPointer<QFileDialog> dialog = openFileDialog();
        typeName(dialog, QStringLiteral("a.json"));
        press(button(dialog, QDialogButtonBox::Open));
        QTRY_VERIFY(picked);
        QCOMPARE(*picked, QStringList{w.path(QStringLiteral("a.json"))});
        QTRY_VERIFY(!dialog);
    }
    // Nothing is left parented to the window after three rounds either.
    QCOMPARE(w.window.findChildren<QFileDialog*>().size(), 0);
}

void TestQtPlatform::finishedMoveReported() {
    Window w;
    QSignalSpy moved(&w.platform, &Platform::windowMoved);
    QSignalSpy resized(&w.platform, &Platform::windowResized);
    // A drag of the title bar: many positions in quick succession.
    for (int i = 1; i <= 10; ++i)
        w.window.move(20 + 7 * i, 30 + 3 * i);
    // Ten quick moves must give a single report once the moving stops.
    QTRY_COMPARE(moved.count(), 1);
    // The bounds are the window's own area: the frame (if the platform draws
    // one) lies outside them.
    const QPoint frame = w.window.geometry().topLeft() - w.window.frameGeometry().topLeft();
    // The last move (i = 10) puts the window at 20 + 70 = 90, 30 + 30 = 60; the platform's bounds
    // add the frame offset measured above.
    QCOMPARE(w.platform.windowBounds().topLeft(), QPointF(QPoint(90, 60) + frame));
    // A move alone is not reported as a resize.
    QCOMPARE(resized.count(), 0);
}

void TestQtPlatform::destroyWindowClosesEvenWhilePrevented() {
    Window w;
    QSignalSpy closeRequests(&w.platform, &Platform::windowCloseRequested);
    // Preventing close stops user closes; destroyWindow must hide the window anyway, without
    // asking through windowCloseRequested.
    w.platform.setPreventClose(true);
    w.platform.destroyWindow();
    QVERIFY(!w.window.isVisible());
    QCOMPARE(closeRequests.count(), 0);
}

QTEST_MAIN(TestQtPlatform)
#include "test_qt_platform.moc"
