#pragma once

#include "model/line_ending.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QDateTime>
#include <QFile>
#include <QString>
#include <optional>
#include <vector>

// A recording of a session ("capture"): JSON Lines, one object per line,
// every byte that went over the wire in hex with its time in microseconds
// since the epoch. Described for users in docs/recording-format.md. Pure
// logic on QtCore only, so tools read and write the same files.
//
//   {"format":"ostrilo2-capture","version":2,"t":…,"started":"…"}   header, first line
//   {"t":…,"d":"rx","hex":"0d0a","link_name":"Reader"}              received chunk
//   {"t":…,"d":"tx","hex":"7665720d","eol":"cr","link_name":"Reader"} written bytes
//   {"t":…,"m":"connect","link":"127.0.0.1:4001","link_name":"Reader"} marker
// Version 2 added "link_name": several links share one file. A line without
// it (every line of a version 1 file) belongs to the one unnamed link.
namespace CaptureFormat {
inline constexpr const char* formatName = "ostrilo2-capture";
inline constexpr int version = 2;
inline constexpr const char* extension = "jsonl";
inline constexpr const char* folder = "captures";

// "2026-12-16T22-05-00_capture.jsonl": local time, no characters that a
// common file system refuses.
QString fileName(const QDateTime& localTime);

// Opens the recording at `path` for reading. Regular files only: opening a
// FIFO would wait for a writer that may never come, and a device never ends;
// those are refused with "not a regular file". False with the reason in
// `error`.
bool openForReading(QFile& file, const QString& path, QString* error);
} // namespace CaptureFormat

enum class CaptureDirection { rx, tx };

// Lines the recorder writes besides the bytes, so that reconnections and
// the end of a recording are visible.
enum class CaptureMarker {
    connect,    // the link opened ("link" names it)
    disconnect, // the link closed
    linkLost,   // the link failed while open; a disconnect follows
    end         // the recording was stopped; a file without it was cut
};

struct CaptureRecord {
    enum class Kind { data, marker };
    Kind kind = Kind::data;
    qint64 timeUs = 0;
    CaptureDirection direction = CaptureDirection::rx;
    // The bytes exactly as on the wire; for tx including the line ending.
    QByteArray bytes;
    // tx: the transmit line ending the command was sent with (its bytes end
    // `bytes`); none when unknown.
    LineEnding txEnding = LineEnding::none;
    CaptureMarker marker = CaptureMarker::connect;
    // connect: the link, as the status bar names it.
    QString link;
    // The name of the link the line belongs to; empty in a version 1 file.
    QString linkName;

    // tx: the command as the response log shows it (line ending removed,
    // one character per byte).
    QString commandText() const;
};

// Writing: each function returns one complete line, "\n" included.
namespace CaptureWriter {
QByteArray headerLine(qint64 timeUs, const QDateTime& localStart);
// The key a line names its link with, ready to go into a line:
// `,"link_name":"NAME"` (JSON-escaped); empty for an empty name, so the
// line names no link.
QByteArray linkNameField(const QString& linkName);
QByteArray dataLine(qint64 timeUs, CaptureDirection direction, QByteArrayView bytes,
                    LineEnding txEnding = LineEnding::none, QByteArrayView linkField = {});
// dataLine() added to the end of `out`, so a batch of chunks is one buffer.
void appendDataLine(QByteArray& out, qint64 timeUs, CaptureDirection direction,
                    QByteArrayView bytes, LineEnding txEnding = LineEnding::none,
                    QByteArrayView linkField = {});
QByteArray markerLine(qint64 timeUs, CaptureMarker marker, const QString& link = {},
                      const QString& linkName = {});
} // namespace CaptureWriter

// Reads a recording as it grows or as a whole: complete lines only; a last
// line without its newline (a recording cut by a crash) is left unread. The
// first line must be a header of a version this program reads. Linear in the
// bytes fed, however they are split: the search for a newline goes on where
// the last one stopped.
class CaptureReader {
public:
    // The longest line read: 64 MiB, a chunk of 32 MiB in hex. One read of a
    // link delivers far less; a longer line is a damaged or foreign file,
    // refused before it fills the memory.
    static constexpr qsizetype maxLineBytes = qsizetype(64) << 20;

    // Appends the next bytes of the file.
    void feed(QByteArrayView bytes) { m_buffer.append(bytes); }
    // The next record, if a complete line is buffered. A bad line sets
    // error() (with its line number) and every later call returns nothing.
    std::optional<CaptureRecord> next();

    bool hasHeader() const { return m_headerSeen; }
    const QString& error() const { return m_error; }
    bool failed() const { return !m_error.isEmpty(); }
    // Bytes buffered but not yet part of a complete line.
    qsizetype pendingBytes() const { return m_buffer.size() - m_pos; }
    qint64 startTimeUs() const { return m_startUs; }

    // One line, without its newline.
    static std::optional<CaptureRecord> parseLine(QByteArrayView line, QString* error);

private:
    bool fail(const QString& reason);

    QByteArray m_buffer;
    qsizetype m_pos = 0;
    // [m_pos, m_scanned) holds no newline.
    qsizetype m_scanned = 0;
    qint64 m_lineNumber = 0;
    bool m_headerSeen = false;
    qint64 m_startUs = 0;
    QString m_error;
};

// A whole recording in memory, for tools and tests.
struct CaptureFile {
    std::vector<CaptureRecord> records;
    // The file ended inside a line (that line is not in `records`).
    bool cut = false;
    QString error;
};
CaptureFile readCapture(QByteArrayView content);
