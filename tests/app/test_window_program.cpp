// The real program in processes of its own over one temporary documents
// folder: one window per folder, and termination signals that close the
// window the way a logout does instead of dropping the user's work.
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>
#include <csignal>

namespace {
constexpr int kLong = 30000; // a loaded 2-core machine

class Home {
public:
    Home() {
        QDir().mkpath(runtime());
        QFile::setPermissions(runtime(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    QString path() const { return m_dir.path(); }
    QString runtime() const { return m_dir.path() + "/run"; }
    QString appDir() const { return m_dir.path() + "/Documents/ostrilo2"; }
    QJsonObject settings() const {
        QFile f(appDir() + "/program_settings.json");
        if (!f.open(QIODevice::ReadOnly))
            return {};
        return QJsonDocument::fromJson(f.readAll()).object();
    }
    std::unique_ptr<QProcess> start(const QString& program, const QStringList& args = {}) const {
        auto p = std::make_unique<QProcess>();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("HOME", path());
        env.insert("XDG_RUNTIME_DIR", runtime());
        env.remove("XDG_DOCUMENTS_DIR");
        env.insert("QT_QPA_PLATFORM", "offscreen");
        // The real program on a fresh folder: no serial link is chosen, so no
        // port is opened; the guard is for processes given the real seam by mistake.
        env.remove("OSTRILO_FORBID_REAL_SERIAL");
        p->setProcessEnvironment(env);
        p->setProgram(program);
        p->setArguments(args);
        p->start();
        return p;
    }
    // The first window has claimed the folder once its socket is there.
    // What the program's logs hold, all days together.
    qint64 logBytes() const {
        qint64 bytes = 0;
        const QDir logs(appDir() + "/logs");
        for (const QFileInfo& file : logs.entryInfoList(QDir::Files))
            bytes += file.size();
        return bytes;
    }
    bool claimed() const {
        return !QDir(runtime()).entryList({"ostrilo2-*.sock"}, QDir::System).isEmpty();
    }

private:
    QTemporaryDir m_dir;
};

bool waitForExit(QProcess& p) {
    return p.waitForFinished(kLong) && p.exitStatus() == QProcess::NormalExit;
}
} // namespace

class TestWindowProgram : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // A second start on the same folder opens no window of its own: it hands
    // its file to the first and ends, so no two windows write the same files.
    void secondStartHandsOverToTheFirst() {
        Home home;
        const QString commands = home.path() + "/commands.json";
        QFile f(commands);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(R"({"cmdLines":[{"lineNo":1,"payload":"VER"}],"scrollPosition":0.0})");
        f.close();

        auto first = home.start(OSTRILO_BINARY);
        QVERIFY(first->waitForStarted(kLong));
        QVERIFY(QTest::qWaitFor([&] { return home.claimed(); }, kLong));

        auto second = home.start(OSTRILO_BINARY, {commands});
        QVERIFY(waitForExit(*second));
        QCOMPARE(second->exitCode(), 0);
        auto third = home.start(OSTRILO_BINARY);
        QVERIFY(waitForExit(*third));
        QCOMPARE(third->exitCode(), 0);
        // Unaffected by the running window.
        auto version = home.start(OSTRILO_BINARY, {"--version"});
        QVERIFY(waitForExit(*version));
        QCOMPARE(version->exitCode(), 0);
        QCOMPARE(first->state(), QProcess::Running);

        // The first window took the file; its close records it once.
        ::kill(pid_t(first->processId()), SIGTERM);
        QVERIFY(waitForExit(*first));
        QCOMPARE(first->exitCode(), 0);
        const QJsonArray opened = home.settings()["openedFiles"].toArray();
        QVERIFY2(opened.size() == 2, first->readAllStandardError().constData());
        QCOMPARE(opened[1].toString(), commands);
        QCOMPARE(QDir(home.appDir() + "/commands").entryList({"New file*"}, QDir::Files).size(), 1);

        // Gone, it leaves the folder free for the next start. The day's log
        // grows once the new window has drawn (its signal handlers are in
        // place by then): a slow start must not take the signal before.
        const qint64 logged = home.logBytes();
        auto again = home.start(OSTRILO_BINARY);
        QVERIFY(again->waitForStarted(kLong));
        QVERIFY(QTest::qWaitFor([&] { return home.logBytes() > logged; }, kLong));
        QTest::qWait(200);
        QCOMPARE(again->state(), QProcess::Running);
        ::kill(pid_t(again->processId()), SIGTERM);
        QVERIFY(waitForExit(*again));
    }

    // A logout, a closed terminal or Ctrl+C runs the close sequence: the edit
    // typed a moment before is written and the recording ends with its marker.
    void terminationSignalClosesLikeTheWindow_data() {
        QTest::addColumn<int>("signal");
        QTest::newRow("SIGTERM") << SIGTERM;
        QTest::newRow("SIGHUP") << SIGHUP;
        QTest::newRow("SIGINT") << SIGINT;
    }
    void terminationSignalClosesLikeTheWindow() {
        QFETCH(int, signal);
        Home home;
        auto child = home.start(OSTRILO_WINDOW_CHILD);
        QVERIFY(child->waitForStarted(kLong));
        QByteArray out;
        QVERIFY(QTest::qWaitFor(
            [&] {
                out += child->readAllStandardOutput();
                return out.contains('\n');
            },
            kLong));
        QVERIFY2(out.startsWith("ready "), out.constData());
        const QString recording = QString::fromLocal8Bit(out.mid(6).trimmed());

        ::kill(pid_t(child->processId()), signal);
        QVERIFY(waitForExit(*child));
        QCOMPARE(child->exitCode(), 0);

        const QJsonArray opened = home.settings()["openedFiles"].toArray();
        QCOMPARE(opened.size(), 1);
        QFile file(opened[0].toString());
        QVERIFY(file.open(QIODevice::ReadOnly));
        QVERIFY2(file.readAll().contains("typed just now"), qPrintable(opened[0].toString()));
        QFile capture(recording);
        QVERIFY(capture.open(QIODevice::ReadOnly));
        const QList<QByteArray> lines = capture.readAll().trimmed().split('\n');
        QVERIFY2(lines.last().contains(R"("m":"end")"), lines.last().constData());
    }
};

QTEST_GUILESS_MAIN(TestWindowProgram)
#include "test_window_program.moc"
