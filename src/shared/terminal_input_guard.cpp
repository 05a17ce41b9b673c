#include "shared/terminal_input_guard.h"

namespace {
constexpr quint8 BEL = 0x07;
constexpr quint8 CAN = 0x18;
constexpr quint8 SUB = 0x1A;
constexpr quint8 ESC = 0x1B;
constexpr quint8 DEL = 0x7F;

bool isIntermediate(quint8 byte) {
    return byte >= 0x20 && byte <= 0x2F;
}

// A private mode set with no mode: libvterm does nothing with it but what it
// does after every CSI, clamp the cursor to the screen.
constexpr char fitCursor[] = "\x1b[?h";
} // namespace

QByteArray TerminalInputGuard::filter(QByteArrayView bytes) {
    QByteArray out;
    out.reserve(bytes.size() + m_sequence.size());
    for (const char c : bytes)
        step(quint8(c), out);
    return out;
}

QByteArray TerminalInputGuard::afterResize(int row, int column) {
    // CSI s sets the left and right margins in libvterm, with or without
    // the mode that enables them.
    // A shrink that pushes lines into the scrollback can leave the cursor
    // above the screen; the move brings it back, libvterm clamps the rest.
    return "\x1b[r\x1b[s\x1b[" + QByteArray::number(qMax(0, row) + 1) + ';' +
           QByteArray::number(qMax(0, column) + 1) + 'H';
}

void TerminalInputGuard::reset() {
    m_state = State::Ground;
    m_sequence.clear();
    m_dropping = false;
}

void TerminalInputGuard::step(quint8 byte, QByteArray& out) {
    if (byte == ESC) {
        // ESC ends a string only together with the byte after it.
        if (m_state == State::String)
            m_state = State::StringEscape;
        else
            startEscape();
        return;
    }
    if (byte == CAN || byte == SUB) {
        reset();
        out.append(char(byte));
        return;
    }
    if (m_state == State::String || m_state == State::StringEscape) {
        stringByte(byte, out);
        return;
    }
    if (byte < 0x20 || byte == DEL || m_state == State::Ground) {
        out.append(char(byte));
        return;
    }
    if (m_state == State::Escape)
        escapeByte(byte, out);
    else
        csiByte(byte, out);
}

void TerminalInputGuard::stringByte(quint8 byte, QByteArray& out) {
    if (m_state == State::StringEscape) {
        if (byte == '\\') {
            m_state = State::Ground;
        } else if (byte >= 0x20 && byte != DEL) {
            // Any other escape ends the string and starts itself.
            startEscape();
            step(byte, out);
        }
        return;
    }
    if (byte == BEL) {
        m_state = State::Ground;
        return;
    }
    if (++m_stringLength > maxStringLength) {
        m_state = State::Ground;
        out.append(char(byte));
    }
}

void TerminalInputGuard::escapeByte(quint8 byte, QByteArray& out) {
    if (isIntermediate(byte)) {
        m_hasIntermediate = true;
        keep(QByteArrayView(reinterpret_cast<const char*>(&byte), 1));
        return;
    }
    // libvterm takes [, ] and P as introducers even after intermediates.
    if (byte == '[') {
        keep("[");
        m_hasIntermediate = false;
        m_state = State::CsiEntry;
        return;
    }
    if (byte == ']' || byte == 'P' ||
        (!m_hasIntermediate && (byte == 'X' || byte == '^' || byte == '_'))) {
        m_sequence.clear();
        m_stringLength = 0;
        m_state = State::String;
        return;
    }
    if (byte >= 0x30 && byte <= 0x7E) {
        if (!m_dropping) {
            out.append(m_sequence);
            out.append(char(byte));
            if (byte == '8' && m_sequence.size() == 1)
                out.append(fitCursor);
        }
        reset();
        return;
    }
    reset();
    step(byte, out);
}

void TerminalInputGuard::csiByte(quint8 byte, QByteArray& out) {
    const QByteArrayView view(reinterpret_cast<const char*>(&byte), 1);
    if (m_state == State::CsiEntry) {
        if (byte >= 0x3C && byte <= 0x3F) {
            m_hasLeader = true;
            keep(view);
            return;
        }
        m_state = State::CsiParameter;
        startParameter();
    }
    if (m_state == State::CsiParameter) {
        if (byte >= '0' && byte <= '9') {
            if (m_parameterClamped || m_dropping)
                return;
            m_parameterValue = m_parameterValue * 10 + (byte - '0');
            if (m_parameterValue > maxParameterValue) {
                m_sequence.truncate(m_parameterStart);
                keep(QByteArray::number(maxParameterValue));
                m_parameterClamped = true;
            } else {
                keep(view);
            }
            return;
        }
        if (byte == ';' || byte == ':') {
            if (++m_separators >= maxParameters) {
                m_dropping = true;
                m_sequence.clear();
            }
            keep(view);
            startParameter();
            return;
        }
        m_state = State::CsiIntermediate;
    }
    if (isIntermediate(byte)) {
        m_hasIntermediate = true;
        keep(view);
        return;
    }
    if (byte >= 0x40 && byte <= 0x7E) {
        // REP repeats the last glyph until the cursor passes the count; libvterm
        // never advances after a glyph of width 0, e.g. before any text.
        const bool repeat = byte == 'b' && !m_hasLeader && !m_hasIntermediate;
        if (!m_dropping && !repeat) {
            out.append(m_sequence);
            out.append(char(byte));
        }
        reset();
        return;
    }
    reset();
    step(byte, out);
}

void TerminalInputGuard::startEscape() {
    m_state = State::Escape;
    m_sequence = QByteArray(1, char(ESC));
    m_dropping = false;
    m_hasLeader = false;
    m_hasIntermediate = false;
    m_separators = 0;
}

void TerminalInputGuard::startParameter() {
    m_parameterStart = m_sequence.size();
    m_parameterValue = 0;
    m_parameterClamped = false;
}

void TerminalInputGuard::keep(QByteArrayView bytes) {
    if (m_dropping)
        return;
    if (m_sequence.size() + bytes.size() > maxSequenceLength) {
        m_dropping = true;
        m_sequence.clear();
        return;
    }
    m_sequence.append(bytes);
}
