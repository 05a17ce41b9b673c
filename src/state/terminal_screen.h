#pragma once

#include <QByteArray>
#include <QObject>
#include <QPoint>
#include <QString>
#include <memory>

// The terminal emulator's state: a libvterm screen of 80 x 24 until the view
// sizes it, with 1000 lines of scrollback. Received bytes are Latin-1
// characters; they are converted to UTF-8 before libvterm sees them, because
// its 8-bit mode strips bit 7. What the emulator would answer (reports,
// keystrokes) is discarded. Lives until the program ends, so the content
// survives the view. UI thread only.
class TerminalScreen : public QObject {
    Q_OBJECT
public:
    // A colour as 0xAARRGGBB, the layout QColor::fromRgba takes; kept free of
    // the GUI module so the holders build without it.
    using Rgb = quint32;

    static constexpr int scrollbackLines = 1000;
    static constexpr int defaultRows = 24;
    static constexpr int defaultColumns = 80;

    // One character cell, colours already resolved through the palette.
    struct Cell {
        QString text;  // "" for a blank cell or the second half of a wide character
        int width = 1; // 2 for the first half of a wide character
        Rgb foreground = 0;
        Rgb background = 0;
        bool defaultBackground = true; // drawn with the view's translucent background
        bool bold = false;
        bool italic = false;
        bool underline = false;
        bool strike = false;
    };

    TerminalScreen();
    ~TerminalScreen() override;

    // Feeds received bytes (one character per byte) to the terminal.
    void write(const QByteArray& bytes);
    // With it, a CR starts a new line as CR LF does (an LF right after it,
    // also in the next chunk, adds no second one): for devices that end their
    // lines with CR alone, whose lines would otherwise overwrite each other.
    void setCrAsNewLine(bool on) { m_crAsNewLine = on; }
    bool isCrAsNewLine() const { return m_crAsNewLine; }

    // Resizes the screen; lines scrolled off keep going to the scrollback,
    // and a taller screen takes lines back from it.
    void resize(int rows, int columns);
    int rows() const { return m_rows; }
    int columns() const { return m_columns; }

    // Lines in the scrollback, at most scrollbackLines.
    int scrollbackCount() const;
    // Lines pushed into the scrollback so far, less those taken back; lets a
    // view keep its place while old lines are dropped.
    qint64 linesScrolledOff() const { return m_linesScrolledOff; }
    // The cell at `line` and `column`: lines -scrollbackCount() to -1 are the
    // scrollback (oldest first), 0 to rows() - 1 the screen.
    Cell cell(int line, int column) const;
    // The text of a line without trailing blanks.
    QString lineText(int line) const;
    // The text of the cells [fromColumn, toColumn) of a line, trailing blanks
    // dropped; a wide character counts where its first half is.
    QString lineText(int line, int fromColumn, int toColumn) const;
    // The screen's lines joined with LF, trailing blanks and blank lines dropped.
    QString screenText() const;

    QPoint cursor() const { return m_cursor; } // x: column, y: row on the screen
    bool isCursorVisible() const { return m_cursorVisible; }

    // The colours of the view: foreground, background, the 16-colour palette.
    static constexpr Rgb foregroundColor = 0xFFCCCCCC;
    static constexpr Rgb backgroundColor = 0xFF1E1E1E;
    static constexpr Rgb cursorColor = 0xAAAEAFAD;
    static const Rgb palette[16];

Q_SIGNALS:
    // The screen, the scrollback or the cursor changed.
    void changed();
    void written(const QByteArray& bytes);

private:
    struct Emulator;

    std::unique_ptr<Emulator> m_emulator;
    int m_rows = defaultRows;
    int m_columns = defaultColumns;
    QPoint m_cursor;
    bool m_cursorVisible = true;
    qint64 m_linesScrolledOff = 0;
    bool m_crAsNewLine = false;
    bool m_afterCr = false; // the last byte written was a CR turned into a new line
};
