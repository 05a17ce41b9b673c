#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QDateTime>
#include <QString>
#include <atomic>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <qcoro/qcorotask.h>

class FileWorker;
class Logger;
class NoticeQueue;

// The shared mechanism behind the settings files: one compact JSON object per
// file. Writes replace the file atomically and durably, so a crash or a full
// disk never leaves a truncated or empty file behind.
class SettingsFile {
public:
    // Settings files are a few hundred bytes; anything far larger is not one.
    static constexpr qint64 maxSettingsBytes = 4 * 1024 * 1024;

    // The stored files nest three or four levels. Decoding, copying and
    // destroying a JSON value recurse once per level, so a file nested
    // hundreds of thousands of levels deep would overflow the stack: anything
    // deeper than this is refused before it is decoded.
    static constexpr int maxJsonDepth = 64;

    // Throws std::runtime_error ("nested deeper than 64 levels") when arrays
    // and objects in `text` nest deeper than `limit`. Brackets inside strings
    // do not count; malformed text is left for the decoder to refuse.
    static void checkDepth(QByteArrayView text, int limit = maxJsonDepth);
    // Decodes `text` as JSON after checkDepth. Throws std::runtime_error for
    // too deep nesting, nlohmann::json::exception for anything else that is
    // not JSON.
    static nlohmann::ordered_json parseJson(QByteArrayView text);

    // nullopt when the file does not exist. Throws std::runtime_error when it
    // cannot be read, is not a regular file, is larger than maxSettingsBytes,
    // is not JSON, nests deeper than maxJsonDepth or its top level is not an
    // object.
    static std::optional<nlohmann::ordered_json> readObject(const QString& path);

    // The whole content of the regular file at `path`. Never waits on a FIFO
    // or a device: those, folders and files larger than `maxBytes` throw
    // std::runtime_error, as does any read error.
    static QByteArray readRegularFile(const QString& path, qint64 maxBytes);

    // Writes `object` compactly as the whole new content. With
    // `createFolders`, missing parent folders are created first. Throws
    // std::runtime_error on failure; the old content then stays intact.
    static void writeObject(const QString& path, const nlohmann::ordered_json& object,
                            bool createFolders);

    // Atomic, durable whole-file write of raw bytes: a temporary file beside
    // the target is written, checked and synced, renamed over the target, and
    // the folder is synced. A link to a regular file is written through; the
    // old file's permissions are kept. Throws std::runtime_error on any
    // failure, with the old file left as it was.
    static void writeBytes(const QString& path, const QByteArray& bytes, bool createFolders);

    // Moves the file (or whatever is) at `path` aside to
    // "<path>.damaged-yyyyMMdd-HHmmss" (with "-2", "-3"... when taken) and
    // returns the new path. Throws std::runtime_error when it cannot.
    static QString keepDamaged(const QString& path, const QDateTime& now);

    // The same atomic, durable write in pieces, for files too large to hold
    // in memory at once. The pieces go to the temporary file; commit()
    // syncs it and renames it over the target. Destroyed or abandoned
    // without a commit, it removes the temporary file and the target stays
    // as it was. One thread at a time, any thread.
    class Writer {
    public:
        // Creates the temporary file. Throws std::runtime_error.
        Writer(const QString& path, bool createFolders);
        ~Writer();
        Writer(const Writer&) = delete;
        Writer& operator=(const Writer&) = delete;

        // Throw std::runtime_error; the target then stays as it was.
        void write(const char* data, qsizetype size);
        void commit();
        // Closes and removes the temporary file; a no-op after commit().
        void abandon() noexcept;
        // Where the pieces go until the commit (empty once committed or
        // abandoned).
        QString temporaryPath() const;

    private:
        struct State;
        std::unique_ptr<State> m_state;
    };
};

// One settings file of a holder. Remembers when its last read found the file
// damaged: the next write first keeps the damaged file beside the new one and
// says so in a notice, so a user's edits in it are never silently replaced by
// defaults. Write failures are logged and reported to the caller; the first
// one of a series is also shown as a notice.
//
// With a FileWorker the writes run there (the damaged file is kept aside
// there too), and their outcome - the log line, the notice, lastError() -
// comes back to the UI thread; without one they run at once on the caller's
// thread.
class SettingsFileSlot {
public:
    SettingsFileSlot(QString path, Logger& logger, NoticeQueue& notices,
                     FileWorker* worker = nullptr);

    const QString& path() const { return m_path; }

    // The stored object: nullopt when the file is missing (silently) or
    // damaged (logged, at info level when asked, and remembered).
    std::optional<nlohmann::ordered_json> read(bool logAsInfo = false);
    // The same, decoded by Record::fromJson; a record that does not decode
    // counts as damaged.
    template <typename Record> std::optional<Record> readRecord(bool logAsInfo = false);
    // For a holder whose own checks refuse a file that decoded.
    void markDamaged(const QString& reason, bool logAsInfo = false);
    bool isDamaged() const { return m_damaged->load(); }

    // Writes `object`. Without a worker: false on failure (logged, the old
    // file kept, the reason in lastError()). With one: queued, true; the
    // outcome is reported when it comes back. With `notifyFailure`, the first
    // failure after a success raises an error notice.
    bool write(const nlohmann::ordered_json& object, bool notifyFailure = true);
    // The same, done when the outcome is known: false on failure.
    QCoro::Task<bool> writeAndWait(nlohmann::ordered_json object, bool notifyFailure = true);
    const QString& lastError() const { return m_lastError; }

private:
    // The write itself, on whichever thread writes; `kept` receives where a
    // damaged file was kept.
    std::function<void()> writeJob(nlohmann::ordered_json object,
                                   std::shared_ptr<QString> kept) const;
    // The outcome, on the holder's thread. `report`: log and notice it (a
    // write replaced by a later one leaves that to the later one).
    bool finish(bool ok, const QString& error, const QString& kept, bool notifyFailure,
                bool report = true);

    QString m_path;
    Logger& m_logger;
    NoticeQueue& m_notices;
    FileWorker* m_worker;
    // Shared with queued writes: the one that runs first keeps the file aside.
    std::shared_ptr<std::atomic<bool>> m_damaged = std::make_shared<std::atomic<bool>>(false);
    bool m_failing = false;
    QString m_lastError;
    // Outcomes that come back after the slot went are dropped.
    std::shared_ptr<int> m_alive = std::make_shared<int>(0);
};

template <typename Record> std::optional<Record> SettingsFileSlot::readRecord(bool logAsInfo) {
    const std::optional<nlohmann::ordered_json> object = read(logAsInfo);
    if (!object)
        return std::nullopt;
    try {
        return Record::fromJson(*object);
    } catch (const std::exception& e) {
        markDamaged(QString::fromUtf8(e.what()), logAsInfo);
    }
    return std::nullopt;
}
