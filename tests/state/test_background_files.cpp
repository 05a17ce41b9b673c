#include "state/test_command_file_store_fixture.h"

#include <QTimer>
#include <condition_variable>
#include <mutex>
#include <qcoro/qcorotask.h>

namespace {
// Holds the file worker inside a job until opened: what is queued meanwhile
// waits, as behind a slow disk.
class Gate {
public:
    explicit Gate(FileWorker& worker) {
        // Shared with the job, which may still be leaving its wait when the
        // gate is gone.
        worker.run([state = m_state] {
            std::unique_lock lock(state->mutex);
            state->entered = true;
            state->changed.notify_all();
            state->changed.wait(lock, [&] { return state->open; });
        });
        std::unique_lock lock(m_state->mutex);
        m_state->changed.wait(lock, [this] { return m_state->entered; });
    }
    ~Gate() { open(); }
    Gate(const Gate&) = delete;
    Gate& operator=(const Gate&) = delete;
    void open() {
        const std::lock_guard lock(m_state->mutex);
        m_state->open = true;
        m_state->changed.notify_all();
    }

private:
    struct State {
        std::mutex mutex;
        std::condition_variable changed;
        bool entered = false;
        bool open = false;
    };
    std::shared_ptr<State> m_state = std::make_shared<State>();
};

// A JSON command file of `count` lines, well above the size read at once.
QByteArray bigCommandFile(int count) {
    QByteArray text = R"({"cmdLines":[)";
    for (int i = 0; i < count; ++i)
        text += (i ? "," : "") + QByteArray(R"({"lineNo":)") + QByteArray::number(i + 1) +
                R"(,"payload":"SET 0x)" + QByteArray::number(i, 16) + R"( 1 # slot"})";
    return text + R"(],"scrollPosition":0.0})";
}
} // namespace

// The command files and the close sequence with the disk on the file
// worker: while the worker is held (a slow disk) the window goes on, a file
// still being read is never written, failures come back with the edit kept,
// and the close goes only once everything is written.
class TestBackgroundFiles : public QObject {
    Q_OBJECT

    CommandStoreFixture fx;

    bool start() {
        fx.create();
        return QTest::qWaitFor([&] { return fx.settings().isLoaded(); }, 10000);
    }
    FileWorker& worker() { return fx.root->fileWorker(); }

private Q_SLOTS:
    void cleanup() { fx.destroy(); }

    // A large file opens as a loading tab while the worker reads it: the UI
    // thread keeps handling events, nothing writes or edits the file, and
    // its content appears once read - or, when it cannot be decoded, the tab
    // goes with an error notice. Either way the file on disk is untouched.
    void largeFileLoadsInTheBackground_data() {
        QTest::addColumn<bool>("valid");
        QTest::newRow("command file") << true;
        QTest::newRow("damaged") << false;
    }
    void largeFileLoadsInTheBackground() {
        QFETCH(bool, valid);
        QVERIFY(start());
        const QByteArray content =
            valid ? bigCommandFile(20'000) : bigCommandFile(20'000).chopped(2);
        QVERIFY(content.size() > CommandFileStore::backgroundReadBytes);
        const QString path = fx.commands() + "big.json";
        CommandStoreFixture::writeText(path, content);
        CommandFileStore& store = fx.store();
        QSignalSpy finished(&store, &CommandFileStore::loadingFinished);
        const size_t before = store.files().size();

        CommandFilePtr file;
        {
            Gate gate(worker());
            file = store.openPath(path);
            QVERIFY(file);
            QVERIFY(file->loading);
            QVERIFY(!file->cmdLines);
            QCOMPARE(store.files().size(), before + 1);
            QCOMPARE(store.findOpen(path), file);
            store.selectFileObject(file);
            // The event loop runs on while the read waits.
            bool ticked = false;
            QTimer::singleShot(0, this, [&] { ticked = true; });
            QTRY_VERIFY(ticked);
            QVERIFY(file->loading);
            // Not edited, not written: what is on disk has not been read yet.
            store.changeFileCmdLines(file, fx.lines({"typed"}));
            QVERIFY(!file->cmdLines && !file->hasUnsavedChanges);
            QVERIFY(!QCoro::waitFor(store.saveFile(file)));
            QVERIFY(QCoro::waitFor(store.writeIfChanged(file)));
            QVERIFY(finished.isEmpty());
        }
        QTRY_COMPARE(finished.size(), 1);
        QCOMPARE(finished[0][0].value<CommandFilePtr>(), file);
        QCOMPARE(finished[0][1].toBool(), valid);
        QVERIFY(!file->loading);
        if (valid) {
            QCOMPARE(store.files().size(), before + 1);
            QCOMPARE(file->cmdLines->size(), size_t(20'000));
            QCOMPARE(file->cmdLines->back().payload, QByteArray("SET 0x4e1f 1 # slot"));
            QVERIFY(file->revision > 0);
            QVERIFY(!file->hasUnsavedChanges);
            QVERIFY(fx.errorTexts().isEmpty());
        } else {
            QCOMPARE(store.files().size(), before);
            QVERIFY(!store.findOpen(path));
            QCOMPARE(fx.errorTexts().size(), 1);
            QVERIFY2(fx.errorTexts()[0].startsWith("Could not open big.json: "),
                     qPrintable(fx.errorTexts()[0]));
        }
        fx.settle();
        QCOMPARE(CommandStoreFixture::readText(path), content);
    }

    // The close queues its writes and awaits them: held up by a slow disk,
    // the window stays (the event loop running) until every write is done,
    // and a file still loading is left as it is on disk.
    void closeWaitsForQueuedWrites() {
        QVERIFY(start());
        const QByteArray big = bigCommandFile(20'000);
        const QString bigPath = fx.commands() + "big.json";
        CommandStoreFixture::writeText(bigPath, big);
        CommandFileStore& store = fx.store();
        const CommandFilePtr edited = store.files()[0];
        store.changeFileCmdLines(edited, fx.lines({"kept"}));
        {
            Gate gate(worker());
            const CommandFilePtr loading = store.openPath(bigPath);
            QVERIFY(loading && loading->loading);
            Q_EMIT fx.platform->windowCloseRequested();
            QTest::qWait(50);
            QVERIFY(fx.root->session().isClosing());
            QCOMPARE(fx.platform->destroyCount, 0);
            QVERIFY(CommandStoreFixture::readText(edited->path).isEmpty());
        }
        QTRY_COMPARE(fx.platform->destroyCount, 1);
        QVERIFY(CommandStoreFixture::readText(edited->path).contains("\"kept\""));
        QVERIFY(!edited->hasUnsavedChanges);
        const auto opened = fx.storedSettings()["openedFiles"];
        QCOMPARE(opened.size(), size_t(2));
        QCOMPARE(QString::fromStdString(opened[1].get<std::string>()), bigPath);
        QCOMPARE(CommandStoreFixture::readText(bigPath), big);
    }

    // An autosave that fails comes back on the UI thread: the edit and the
    // unsaved mark stay, one notice says why, and the next autosave once the
    // cause is gone writes it. An edit made while a write is under way
    // stays unsaved after that write.
    void failedAutosaveKeepsTheEdit() {
        QVERIFY(start());
        const QString folder = fx.platform->documentsPath() + "/elsewhere";
        const QString path = folder + "/a.json";
        CommandStoreFixture::writeText(path, R"({"cmdLines":null,"scrollPosition":0.0})");
        CommandFileStore& store = fx.store();
        const CommandFilePtr file = store.openPath(path);
        QVERIFY(file && !file->loading);
        QVERIFY(QDir(folder).removeRecursively());
        CommandStoreFixture::writeText(folder, "in the way");

        store.changeFileCmdLines(file, fx.lines({"edit"}));
        QVERIFY(store.autoSavePending());
        QTRY_COMPARE_WITH_TIMEOUT(fx.errorTexts().size(), 1, 10000);
        QVERIFY2(fx.errorTexts()[0].startsWith("Could not save a: "),
                 qPrintable(fx.errorTexts()[0]));
        QVERIFY(file->hasUnsavedChanges);
        QCOMPARE(file->cmdLines->front().payload, QByteArray("edit"));

        QVERIFY(QFile::remove(folder));
        QVERIFY(QDir().mkpath(folder));
        {
            Gate gate(worker());
            bool written = false;
            auto save = [&]() -> QCoro::Task<> {
                written = co_await store.writeIfChanged(file);
            };
            auto task = save();
            store.changeFileCmdLines(file, fx.lines({"second"}));
            gate.open();
            QTRY_VERIFY(written);
        }
        // The write held "edit"; "second" came after it and is not on disk.
        QVERIFY(CommandStoreFixture::readText(path).contains("\"edit\""));
        QVERIFY(!CommandStoreFixture::readText(path).contains("second"));
        QVERIFY(file->hasUnsavedChanges);
    }
};

QTEST_MAIN(TestBackgroundFiles)
#include "test_background_files.moc"
