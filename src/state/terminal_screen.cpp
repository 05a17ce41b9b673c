#include "state/terminal_screen.h"

#include "shared/terminal_input_guard.h"

#include <climits>
#include <deque>
#include <utility>
#include <vector>
#include <vterm.h>

// The sixteen ANSI colours as 0xAARRGGBB, all with full alpha. The Emulator's constructor loads
// them into libvterm's palette.
const TerminalScreen::Rgb TerminalScreen::palette[16] = {
    // Red, blue, magenta and the dark grey are lighter than usual (same
    // hues): the usual ones read at under 3:1 on the view's dark background.
    0xFF000000, 0xFFD75A5A, 0xFF0DBC79, 0xFFE5E510, 0xFF3584DB, 0xFFC654C6, 0xFF11A8CD, 0xFFE5E5E5,
    0xFF828282, 0xFFF14C4C, 0xFF23D18B, 0xFFF5F543, 0xFF3B8EEA, 0xFFD670D6, 0xFF29B8DB, 0xFFFFFFFF,
};

namespace {
// The alpha byte is dropped. For example, 0xFFD75A5A gives red 0xD7, green 0x5A and blue 0x5A.
VTermColor vtermColor(TerminalScreen::Rgb rgb) {
    VTermColor color;
    vterm_color_rgb(&color, quint8(rgb >> 16), quint8(rgb >> 8), quint8(rgb));
    return color;
}
// Packs the colour back with alpha 0xFF: red 0x3B, green 0x8E and blue 0xEA give 0xFF3B8EEA.
TerminalScreen::Rgb opaque(quint8 red, quint8 green, quint8 blue) {
    return 0xFF000000u | (quint32(red) << 16) | (quint32(green) << 8) | blue;
}
} // namespace

// The callbacks write straight into the owner's cursor fields and m_linesScrolledOff, so the owner
// has to outlive this object.
struct TerminalScreen::Emulator {
    explicit Emulator(TerminalScreen& terminal) : owner(terminal) {
        vt = vterm_new(defaultRows, defaultColumns);
        vterm_set_utf8(vt, 1);
        // Whatever the emulator would send back is dropped.
        vterm_output_set_callback(
            vt, [](const char*, size_t, void*) {}, nullptr);
        screen = vterm_obtain_screen(vt);
        state = vterm_obtain_state(vt);
        // The entries are in libvterm's order: damage, moverect, movecursor, settermprop, bell,
        // resize, sb_pushline, sb_popline. The table is static because libvterm keeps a pointer to
        // it.
        static const VTermScreenCallbacks callbacks = {
            nullptr, // damage: the view repaints after every write
            nullptr, &Emulator::moveCursor, &Emulator::setTermProp, nullptr,
            nullptr, &Emulator::pushLine,   &Emulator::popLine,
        };
        vterm_screen_set_callbacks(screen, &callbacks, this);
        vterm_screen_enable_altscreen(screen, 1);
        vterm_screen_reset(screen, 1);
        const VTermColor fg = vtermColor(foregroundColor);
        const VTermColor bg = vtermColor(backgroundColor);
        // The default colours are set after the reset, and the palette is loaded after them.
        vterm_state_set_default_colors(state, &fg, &bg);
        for (int i = 0; i < 16; ++i) {
            const VTermColor color = vtermColor(palette[i]);
            vterm_state_set_palette_color(state, i, &color);
        }
    }
    ~Emulator() { vterm_free(vt); }
    Emulator(const Emulator&) = delete;
    Emulator& operator=(const Emulator&) = delete;

    static int moveCursor(VTermPos pos, VTermPos, int visible, void* user) {
        auto* self = static_cast<Emulator*>(user);
        self->owner.m_cursor = QPoint(pos.col, pos.row);
        self->owner.m_cursorVisible = visible;
        return 1;
    }
    static int setTermProp(VTermProp prop, VTermValue* value, void* user) {
        if (prop == VTERM_PROP_CURSORVISIBLE)
            static_cast<Emulator*>(user)->owner.m_cursorVisible = value->boolean;
        return 1;
    }
    // Keeps at most scrollbackLines lines by dropping the oldest. m_linesScrolledOff counts every
    // push without that cap and is lowered only by popLine.
    static int pushLine(int cols, const VTermScreenCell* cells, void* user) {
        auto* self = static_cast<Emulator*>(user);
        self->scrollback.emplace_back(cells, cells + cols);
        ++self->owner.m_linesScrolledOff;
        if (self->scrollback.size() > size_t(scrollbackLines))
            self->scrollback.pop_front();
        return 1;
    }
    // Returning 0 when the scrollback is empty makes libvterm supply a blank line itself. When the
    // screen has grown wider than the stored line, the extra cells are padded with blank cells of
    // width 1 in the default colours.
    static int popLine(int cols, VTermScreenCell* cells, void* user) {
        auto* self = static_cast<Emulator*>(user);
        if (self->scrollback.empty())
            return 0;
        const std::vector<VTermScreenCell>& line = self->scrollback.back();
        for (int i = 0; i < cols; ++i) {
            if (i < int(line.size())) {
                cells[i] = line[size_t(i)];
            } else {
                cells[i] = VTermScreenCell{};
                cells[i].width = 1;
                cells[i].fg = vtermColor(foregroundColor);
                cells[i].fg.type |= VTERM_COLOR_DEFAULT_FG;
                cells[i].bg = vtermColor(backgroundColor);
                cells[i].bg.type |= VTERM_COLOR_DEFAULT_BG;
            }
        }
        self->scrollback.pop_back();
        --self->owner.m_linesScrolledOff;
        return 1;
    }

    // The caller must keep -scrollbackCount() <= line < rows. With three lines stored, -1 reads
    // back() and -3 reads front(). A column past a stored line's width gives a blank cell of width
    // 1.
    VTermScreenCell rawCell(int line, int column) const {
        VTermScreenCell cell{};
        if (line < 0) {
            const auto& stored = scrollback[scrollback.size() - size_t(-line)];
            if (column < int(stored.size()))
                cell = stored[size_t(column)];
            else
                cell.width = 1;
        } else {
            vterm_screen_get_cell(screen, VTermPos{line, column}, &cell);
        }
        return cell;
    }

    TerminalScreen& owner;
    VTerm* vt = nullptr;
    VTermScreen* screen = nullptr;
    VTermState* state = nullptr;
    std::deque<std::vector<VTermScreenCell>> scrollback;
    // Lives and dies with `vt`, so it never holds a sequence from another one.
    TerminalInputGuard guard;
};

TerminalScreen::TerminalScreen() : m_emulator(std::make_unique<Emulator>(*this)) {
}

TerminalScreen::~TerminalScreen() = default;

void TerminalScreen::write(const QByteArray& bytes) {
    if (bytes.isEmpty())
        return;
    // Each byte is one character. The C1 controls 80-9F are dropped: they
    // print nothing on a terminal, and libvterm garbles the text around them
    // in UTF-8 mode (measured: "a", 9B, "31mb", 85, "c" left only "31mc").
    QByteArray utf8;
    // Each byte becomes at most two UTF-8 bytes, and CR becomes at most two as well.
    utf8.reserve(bytes.size() * 2);
    for (const char c : bytes) {
        const auto byte = quint8(c);
        // The CR mark lasts for exactly one byte, so only an LF right after a CR is swallowed. The
        // mark is a member, so a CR that ends one write and an LF that starts the next still make
        // one new line.
        const bool afterCr = std::exchange(m_afterCr, false);
        if (m_crAsNewLine && byte == '\r') {
            utf8.append("\r\n");
            m_afterCr = true;
        } else if (m_crAsNewLine && byte == '\n' && afterCr) {
            // The new line is there already.
        } else if (byte < 0x80) {
            utf8.append(c);
        } else if (byte >= 0xA0) {
            // Latin-1 to UTF-8: byte 0xE9 becomes 0xC3 0xA9.
            utf8.append(char(0xC0 | (byte >> 6)));
            utf8.append(char(0x80 | (byte & 0x3F)));
        }
    }
    // Only sequences libvterm handles safely get through; see the guard.
    const QByteArray safe = m_emulator->guard.filter(utf8);
    if (!safe.isEmpty()) {
        vterm_input_write(m_emulator->vt, safe.constData(), size_t(safe.size()));
        // libvterm reports a restored cursor before it clamps it to the screen.
        VTermPos pos;
        // The cursor is read from the state after the write because moveCursor may have reported a
        // position outside the screen.
        vterm_state_get_cursorpos(m_emulator->state, &pos);
        m_cursor = QPoint(pos.col, pos.row);
    }
    // Both signals fire with the raw bytes even when the guard let nothing through.
    Q_EMIT written(bytes);
    Q_EMIT changed();
}

void TerminalScreen::resize(int rows, int columns) {
    // Both sizes are at least 1, and an unchanged size does nothing and sends no signal.
    rows = qMax(1, rows);
    columns = qMax(1, columns);
    if (rows == m_rows && columns == m_columns)
        return;
    m_rows = rows;
    m_columns = columns;
    vterm_set_size(m_emulator->vt, rows, columns);
    VTermPos pos;
    vterm_state_get_cursorpos(m_emulator->state, &pos);
    // The guard's sequence refits the cursor to the new size, and the cursor is read again
    // afterwards.
    const QByteArray fit = TerminalInputGuard::afterResize(pos.row, pos.col);
    vterm_input_write(m_emulator->vt, fit.constData(), size_t(fit.size()));
    vterm_state_get_cursorpos(m_emulator->state, &pos);
    m_cursor = QPoint(pos.col, pos.row);
    Q_EMIT changed();
}

int TerminalScreen::scrollbackCount() const {
    return int(m_emulator->scrollback.size());
}

TerminalScreen::Cell TerminalScreen::cell(int line, int column) const {
    VTermScreenCell raw = m_emulator->rawCell(line, column);
    Cell cell;
    // A cell can hold a base character followed by combining characters, ended by a 0.
    for (int i = 0; i < VTERM_MAX_CHARS_PER_CELL && raw.chars[i]; ++i)
        cell.text.append(QString::fromUcs4(reinterpret_cast<const char32_t*>(&raw.chars[i]), 1));
    cell.width = raw.width; // NOLINT(bugprone-signed-char-misuse): a width of 1 or 2, not text
    cell.bold = raw.attrs.bold;
    cell.italic = raw.attrs.italic;
    cell.underline = raw.attrs.underline != VTERM_UNDERLINE_OFF;
    cell.strike = raw.attrs.strike;
    // The default-background flag is taken before reverse is applied. Reverse swaps the two
    // colours and clears the flag, because the background then shows the foreground colour.
    cell.defaultBackground = VTERM_COLOR_IS_DEFAULT_BG(&raw.bg);
    VTermColor fg = raw.fg;
    VTermColor bg = raw.bg;
    // Turns indexed and default colours into RGB through the screen's palette.
    vterm_screen_convert_color_to_rgb(m_emulator->screen, &fg);
    vterm_screen_convert_color_to_rgb(m_emulator->screen, &bg);
    cell.foreground = opaque(fg.rgb.red, fg.rgb.green, fg.rgb.blue);
    cell.background = opaque(bg.rgb.red, bg.rgb.green, bg.rgb.blue);
    if (raw.attrs.reverse) {
        std::swap(cell.foreground, cell.background);
        cell.defaultBackground = false;
    }
    return cell;
}

QString TerminalScreen::lineText(int line) const {
    return lineText(line, 0, INT_MAX);
}

QString TerminalScreen::lineText(int line, int fromColumn, int toColumn) const {
    QString text;
    // A line outside the scrollback and the screen gives an empty string.
    if (line < -scrollbackCount() || line >= m_rows)
        return text;
    // A scrollback line keeps the width it had when it was pushed, which can differ from the
    // current column count.
    const int width =
        line < 0 ? int(m_emulator->scrollback[m_emulator->scrollback.size() - size_t(-line)].size())
                 : m_columns;
    for (int column = qMax(0, fromColumn); column < qMin(width, toColumn); ++column) {
        const VTermScreenCell raw = m_emulator->rawCell(line, column);
        if (raw.width == 0 && !raw.chars[0])
            continue; // second half of a wide character
        // Empty cells read as spaces. The trimming below also removes spaces that were really
        // printed at the end of the line.
        if (!raw.chars[0])
            text.append(u' ');
        for (int i = 0; i < VTERM_MAX_CHARS_PER_CELL && raw.chars[i]; ++i)
            text.append(QString::fromUcs4(reinterpret_cast<const char32_t*>(&raw.chars[i]), 1));
    }
    while (text.endsWith(u' '))
        text.chop(1);
    return text;
}

QString TerminalScreen::screenText() const {
    QStringList lines;
    for (int row = 0; row < m_rows; ++row)
        lines.append(lineText(row));
    // Empty rows at the bottom are left out, so a blank screen gives an empty string.
    while (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines.join(u'\n');
}
