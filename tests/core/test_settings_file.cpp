#include "core/logger.h"
#include "core/notice_queue.h"
#include "core/settings_file.h"
#include "model/view_settings.h"
#include "support/small_tmpfs.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>
#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

QByteArray readAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<unreadable>");
}

void writeRaw(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size())
        qFatal("cannot write %s", qPrintable(path));
}

// Everything in the folder, hidden temporary files included.
QStringList entries(const QString& folder) {
    return QDir(folder).entryList(
        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

const QByteArray oldSettings =
    R"({"connType":0,"ipAddr":"192.0.2.10","ipPort":10001,"serialPort":null,"baudrate":115200})";

// A settings file as a damaged or hostile one may look: decoding it
// recursively would take hundreds of thousands of stack frames.
QByteArray deeplyNested() {
    return R"({"x":)" + QByteArray(200000, '[') + QByteArray(200000, ']') + R"(,"font_size":13.0})";
}

} // namespace

// The settings files on a real disk: atomic, durable writes that report every
// failure, reads that never hang on odd files, and damaged files kept aside.
class TestSettingsFile : public QObject {
    Q_OBJECT

    // Kinds of damage a settings file can have; each is made at `path`.
    static void makeDamaged(const QString& kind, const QString& path) {
        const QByteArray encoded = QFile::encodeName(path);
        if (kind == "not json")
            writeRaw(path, "{\"font_size\":");
        else if (kind == "wrong type")
            writeRaw(path, R"({"font_size":"large"})");
        else if (kind == "deeply nested")
            writeRaw(path, deeplyNested());
        else if (kind == "fifo")
            QCOMPARE(::mkfifo(encoded.constData(), 0644), 0);
        else if (kind == "link to /dev/zero")
            QVERIFY(QFile::link("/dev/zero", path));
        else if (kind == "folder")
            QVERIFY(QDir().mkpath(path));
        else if (kind == "too large") {
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            QVERIFY(f.resize(SettingsFile::maxSettingsBytes + 1)); // sparse, costs nothing
        }
    }

private Q_SLOTS:
    // A full disk must not empty the file: the short write is caught before
    // the rename, and the old content stays.
    void fullDiskKeepsOldFile() {
        QTemporaryDir dir;
        SmallTmpfs disk(dir.path());
        if (!disk.mounted())
            QSKIP(qPrintable(disk.reason()));
        const QString path = dir.path() + "/connection_settings.json";
        SettingsFile::writeBytes(path, oldSettings, false);
        QCOMPARE(readAll(path), oldSettings);
        disk.fill();

        Logger logger;
        NoticeQueue notices;
        notices.setHostAttached(true);
        QSignalSpy raised(&notices, &NoticeQueue::noticeRaised);
        SettingsFileSlot slot(path, logger, notices);
        nlohmann::ordered_json next = nlohmann::ordered_json::parse(oldSettings.toStdString());
        next["ipAddr"] = "198.51.100.7";
        QVERIFY(!slot.write(next));
        QVERIFY2(slot.lastError().contains("No space left on device"),
                 qPrintable(slot.lastError()));
        QCOMPARE(readAll(path), oldSettings);
        QCOMPARE(entries(dir.path()), (QStringList{"connection_settings.json", "filler"}));
        // One notice for a series of failures, not one per write.
        QVERIFY(!slot.write(next));
        QCOMPARE(raised.size(), 1);
        const auto notice = raised[0][0].value<Notice>();
        QVERIFY(notice.isError);
        QVERIFY2(notice.text.startsWith("Could not save connection_settings.json: "),
                 qPrintable(notice.text));

        // Space again: the write goes through, and a later failure is noticed anew.
        QVERIFY(QFile::remove(dir.path() + "/filler"));
        QVERIFY(slot.write(next));
        QCOMPARE(nlohmann::ordered_json::parse(readAll(path).toStdString()), next);
        disk.fill();
        QVERIFY(!slot.write(nlohmann::ordered_json::object({{"x", std::string(8192, 'x')}})));
        QCOMPARE(raised.size(), 2);
        QCOMPARE(nlohmann::ordered_json::parse(readAll(path).toStdString()), next);
    }

    // A file size limit cuts the write short. Whether the process is told
    // (signal ignored) or killed by it, the old file stays whole.
    void fileSizeLimitKeepsOldFile_data() {
        QTest::addColumn<bool>("ignoreSignal");
        QTest::addColumn<int>("limit");
        QTest::newRow("reported, cut inside the first write") << true << 4096;
        QTest::newRow("reported, nothing fits") << true << 0;
        QTest::newRow("killed by the signal") << false << 4096;
    }
    void fileSizeLimitKeepsOldFile() {
        QFETCH(bool, ignoreSignal);
        QFETCH(int, limit);
        QTemporaryDir dir;
        const QString path = dir.path() + "/comm_settings.json";
        SettingsFile::writeBytes(path, oldSettings, false);
        const QByteArray big(64 * 1024, 'x');

        const pid_t child = ::fork();
        QVERIFY(child >= 0);
        if (child == 0) {
            std::signal(SIGXFSZ, ignoreSignal ? SIG_IGN : SIG_DFL);
            rlimit noCore{0, 0};
            ::setrlimit(RLIMIT_CORE, &noCore);
            rlimit small{rlim_t(limit), rlim_t(limit)};
            ::setrlimit(RLIMIT_FSIZE, &small);
            try {
                SettingsFile::writeBytes(path, big, false);
            } catch (const std::exception&) {
                ::_exit(0); // the failure was reported
            }
            ::_exit(1);
        }
        int status = 0;
        QCOMPARE(::waitpid(child, &status, 0), child);
        if (ignoreSignal) {
            QVERIFY(WIFEXITED(status));
            QCOMPARE(WEXITSTATUS(status), 0);
            QCOMPARE(entries(dir.path()), QStringList{"comm_settings.json"});
        } else {
            QVERIFY(WIFSIGNALED(status));
            QCOMPARE(WTERMSIG(status), SIGXFSZ);
        }
        QCOMPARE(readAll(path), oldSettings);
    }

    // The file is replaced by a rename; its permissions stay, and a link to
    // it stays a link.
    void replaceKeepsModeAndLinks() {
        QTemporaryDir dir;
        const QString real = dir.path() + "/real.json";
        writeRaw(real, "{}");
        QVERIFY(
            QFile::setPermissions(real, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup));
        struct stat before {};
        QCOMPARE(::stat(QFile::encodeName(real).constData(), &before), 0);
        const QString link = dir.path() + "/link.json";
        QVERIFY(QFile::link(real, link));

        SettingsFile::writeObject(link, {{"a", 1}}, false);
        QVERIFY(QFileInfo(link).isSymLink());
        QCOMPARE(readAll(real), QByteArray(R"({"a":1})"));
        struct stat after {};
        QCOMPARE(::stat(QFile::encodeName(real).constData(), &after), 0);
        QCOMPARE(after.st_mode & 07777, before.st_mode & 07777);
        QVERIFY(after.st_ino != before.st_ino);

        // Missing folders are made only when asked.
        const QString deep = dir.path() + "/a/b/c.json";
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, SettingsFile::writeBytes(deep, "{}", false));
        SettingsFile::writeBytes(deep, "{}", true);
        QCOMPARE(readAll(deep), QByteArray("{}"));
        QCOMPARE(entries(dir.path()), (QStringList{"a", "link.json", "real.json"}));
    }

    // The write in pieces: nothing shows at the target until the commit;
    // abandoned, dropped or failed on a full disk, it leaves the old file
    // and no temporary file.
    void writerInPieces() {
        QTemporaryDir dir;
        const QString path = dir.path() + "/log.txt";
        writeRaw(path, "old");
        {
            SettingsFile::Writer writer(path, false);
            const QString temp = writer.temporaryPath();
            QVERIFY2(QFileInfo(temp).fileName().startsWith(".log.txt.tmp-"), qPrintable(temp));
            for (int i = 0; i < 1000; ++i)
                writer.write(QByteArray::number(i).constData(), QByteArray::number(i).size());
            QCOMPARE(readAll(path), QByteArray("old"));
            writer.commit();
            QVERIFY(writer.temporaryPath().isEmpty());
        }
        QByteArray expected;
        for (int i = 0; i < 1000; ++i)
            expected += QByteArray::number(i);
        QCOMPARE(readAll(path), expected);
        for (const bool explicitly : {true, false}) {
            SettingsFile::Writer writer(path, false);
            writer.write("new", 3);
            QVERIFY(QFileInfo::exists(writer.temporaryPath()));
            if (explicitly) {
                writer.abandon();
                QVERIFY_THROWS_EXCEPTION(std::runtime_error, writer.commit());
            }
        }
        QCOMPARE(entries(dir.path()), QStringList{"log.txt"});
        QCOMPARE(readAll(path), expected);

        QTemporaryDir small;
        SmallTmpfs disk(small.path());
        if (!disk.mounted())
            QSKIP(qPrintable(disk.reason()));
        const QString onDisk = small.path() + "/big.txt";
        writeRaw(onDisk, "old");
        disk.fill();
        {
            SettingsFile::Writer writer(onDisk, false);
            const QByteArray block(64 * 1024, 'x');
            bool failed = false;
            try {
                for (int i = 0; i < 64 && !failed; ++i)
                    writer.write(block.constData(), block.size());
                writer.commit();
            } catch (const std::runtime_error& e) {
                failed = true;
                QVERIFY2(QString::fromUtf8(e.what()).contains("No space left on device"), e.what());
            }
            QVERIFY(failed);
        }
        QCOMPARE(readAll(onDisk), QByteArray("old"));
        QCOMPARE(entries(small.path()), (QStringList{"big.txt", "filler"}));
    }

    // A path whose parent is a regular file fails for root too.
    void failedWriteLeavesNothing() {
        QTemporaryDir dir;
        writeRaw(dir.path() + "/plain", "x");
        QVERIFY_THROWS_EXCEPTION(
            std::runtime_error,
            SettingsFile::writeBytes(dir.path() + "/plain/s.json", "{}", false));
        QVERIFY_THROWS_EXCEPTION(
            std::runtime_error, SettingsFile::writeBytes(dir.path() + "/plain/s.json", "{}", true));
        QCOMPARE(entries(dir.path()), QStringList{"plain"});
        QCOMPARE(readAll(dir.path() + "/plain"), QByteArray("x"));
    }

    // Odd files are refused at once instead of hanging the start or filling
    // the memory; a missing file or a dangling link is simply not there.
    void oddFilesAreRefused_data() {
        QTest::addColumn<QString>("kind");
        for (const char* kind : {"not json", "wrong type", "deeply nested", "fifo",
                                 "link to /dev/zero", "folder", "too large"})
            QTest::newRow(kind) << QString::fromLatin1(kind);
    }
    void oddFilesAreRefused() {
        QFETCH(QString, kind);
        QTemporaryDir dir;
        const QString path = dir.path() + "/view_settings.json";
        makeDamaged(kind, path);
        if (kind == "wrong type") {
            QVERIFY(SettingsFile::readObject(path));
        } else {
            QVERIFY_THROWS_EXCEPTION(std::runtime_error, SettingsFile::readObject(path));
        }
        QVERIFY(!SettingsFile::readObject(dir.path() + "/missing.json"));
        QVERIFY(QFile::link(dir.path() + "/missing.json", dir.path() + "/dangling.json"));
        QVERIFY(!SettingsFile::readObject(dir.path() + "/dangling.json"));
    }

    // A damaged file is not overwritten with defaults: the next write moves
    // it aside, says so once, and later writes replace only the new file.
    void damagedFileIsKeptAside_data() { oddFilesAreRefused_data(); }
    void damagedFileIsKeptAside() {
        QFETCH(QString, kind);
        QTemporaryDir dir;
        const QString path = dir.path() + "/view_settings.json";
        makeDamaged(kind, path);
        const QByteArray before =
            kind == "not json" || kind == "wrong type" || kind == "deeply nested" ? readAll(path)
                                                                                  : QByteArray();
        Logger logger;
        NoticeQueue notices;
        notices.setHostAttached(true);
        QSignalSpy raised(&notices, &NoticeQueue::noticeRaised);
        SettingsFileSlot slot(path, logger, notices);
        QVERIFY(!slot.readRecord<ViewSettings>());
        QVERIFY(slot.isDamaged());
        QCOMPARE(raised.size(), 0); // said when something is done about it

        QVERIFY(slot.write(ViewSettings{}.toMap()));
        QCOMPARE(SettingsFile::readObject(path).value(), ViewSettings{}.toMap());
        const QStringList all = entries(dir.path());
        QCOMPARE(all.size(), 2);
        const QString& kept = all[1];
        QVERIFY2(QRegularExpression(R"(^view_settings\.json\.damaged-\d{8}-\d{6}$)")
                     .match(kept)
                     .hasMatch(),
                 qPrintable(kept));
        const QFileInfo keptInfo(dir.path() + "/" + kept);
        if (!before.isEmpty())
            QCOMPARE(readAll(keptInfo.filePath()), before);
        if (kind == "link to /dev/zero")
            QCOMPARE(keptInfo.symLinkTarget(), QStringLiteral("/dev/zero"));
        if (kind == "folder")
            QVERIFY(keptInfo.isDir());
        QCOMPARE(raised.size(), 1);
        const auto notice = raised[0][0].value<Notice>();
        QVERIFY(!notice.isError);
        QVERIFY2(notice.text.contains(kept), qPrintable(notice.text));

        ViewSettings bigger;
        bigger.fontSize = 26.0;
        QVERIFY(slot.write(bigger.toMap()));
        QCOMPARE(entries(dir.path()).size(), 2);
        QCOMPARE(raised.size(), 1);
    }

    // Nesting is counted outside strings only; the stored files stay far
    // below the limit, anything beyond it is refused before decoding.
    void nestingDepthLimit_data() {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<bool>("refused");
        const auto nested = [](int depth) {
            return QByteArray(depth, '[') + QByteArray(depth, ']');
        };
        QTest::newRow("64 levels") << nested(64) << false;
        QTest::newRow("65 levels") << nested(65) << true;
        QTest::newRow("objects count too")
            << QByteArray(R"({"a":)").repeated(65) + "1" + QByteArray(65, '}') << true;
        QTest::newRow("brackets in strings") << "[\"" + QByteArray(100, '[') + "\"]" << false;
        QTest::newRow("escaped quote in a string")
            << "[\"\\\"" + QByteArray(100, '{') + "\"]" << false;
        QTest::newRow("closing brackets lower the depth")
            << "[" + (nested(60) + ",").repeated(9) + nested(60) + "]" << false;
    }
    void nestingDepthLimit() {
        QFETCH(QByteArray, text);
        QFETCH(bool, refused);
        if (refused) {
            try {
                SettingsFile::parseJson(text);
                QFAIL("not refused");
            } catch (const std::runtime_error& e) {
                QCOMPARE(QByteArray(e.what()), QByteArray("nested deeper than 64 levels"));
            }
        } else {
            SettingsFile::parseJson(text);
        }
    }

    void sameSecondBackupsDoNotCollide() {
        QTemporaryDir dir;
        const QString path = dir.path() + "/comm_settings.json";
        const QDateTime when(QDate(2024, 3, 9), QTime(8, 5, 1));
        QStringList kept;
        for (const QByteArray text : {"one", "two", "three"}) {
            writeRaw(path, text);
            kept << QFileInfo(SettingsFile::keepDamaged(path, when)).fileName();
        }
        QCOMPARE(kept, (QStringList{"comm_settings.json.damaged-20240309-080501",
                                    "comm_settings.json.damaged-20240309-080501-2",
                                    "comm_settings.json.damaged-20240309-080501-3"}));
        QCOMPARE(readAll(dir.path() + "/" + kept[1]), QByteArray("two"));
        QVERIFY(!QFileInfo::exists(path));
    }
};

QTEST_GUILESS_MAIN(TestSettingsFile)
#include "test_settings_file.moc"
