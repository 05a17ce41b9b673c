#pragma once

#include <QByteArray>
#include <QByteArrayView>

// Sits in front of libvterm 0.1.4 and lets through only control sequences it
// handles safely. That version writes past its parameter array on a CSI with
// more than 16 parameters (a crash any device can trigger), loops forever on
// REP when the last glyph had no width, and overflows on huge numbers.
//
// The input is the byte stream libvterm gets: UTF-8, 8-bit C1 controls
// already removed. A sequence is held back until it is complete, so it may be
// split across any number of calls; libvterm then only ever sees whole ones.
// - A CSI with more than maxParameters parameters (';' and ':' both count),
//   longer than maxSequenceLength, or REP is dropped whole: applying a part of
//   it could leave colours or modes half set.
// - A number above maxParameterValue becomes maxParameterValue; that is
//   beyond any screen edge, so moves and counts still end at the edge.
// - OSC, DCS, SOS, PM and APC strings are removed with their terminator: the
//   program shows none of them (libvterm would print SOS/PM/APC as text). One
//   still open after maxStringLength bytes is given up, and what follows is
//   text again, so a stray introducer cannot hide the device's output.
// - A sequence broken by an unexpected byte is dropped; that byte then counts
//   as text. C0 controls inside CSI and escape sequences act at once, as they
//   do in libvterm; CAN and SUB cancel whatever is open.
// - ESC 8 (restore cursor) is followed by a CSI that does nothing but make
//   libvterm fit the cursor to the screen: a position saved before the screen
//   shrank would be restored as it is, and the next glyph written outside the
//   screen's memory. (CSI ? 1048/1049 l restore too, but clamp on their own.)
class TerminalInputGuard {
public:
    static constexpr int maxParameters = 16;
    static constexpr int maxParameterValue = 9999;
    static constexpr int maxSequenceLength = 128;
    static constexpr int maxStringLength = 4096;

    // Returns what may go to libvterm now; an incomplete sequence at the end
    // stays behind for the next call.
    QByteArray filter(QByteArrayView bytes);
    // Forgets any sequence begun; for a fresh emulator.
    void reset();

    // What to feed libvterm after it was resized, with the cursor where it
    // is now: libvterm keeps scroll margins that no longer fit a smaller
    // screen and corrupts its heap on the next scroll, so they go back to
    // the full screen, as other terminals do on a resize; and it can leave
    // the cursor off the screen, so it is moved back on.
    static QByteArray afterResize(int row, int column);

private:
    enum class State {
        Ground,
        Escape,
        CsiEntry,
        CsiParameter,
        CsiIntermediate,
        String,
        StringEscape,
    };

    void step(quint8 byte, QByteArray& out);
    void stringByte(quint8 byte, QByteArray& out);
    void escapeByte(quint8 byte, QByteArray& out);
    void csiByte(quint8 byte, QByteArray& out);
    void startEscape();
    void startParameter();
    void keep(QByteArrayView bytes);

    State m_state = State::Ground;
    QByteArray m_sequence;   // the sequence so far, ESC included
    bool m_dropping = false; // the sequence is too long or has too many parameters
    bool m_hasLeader = false;
    bool m_hasIntermediate = false;
    int m_separators = 0;
    qsizetype m_parameterStart = 0; // where the current number starts in m_sequence
    int m_parameterValue = 0;
    bool m_parameterClamped = false;
    int m_stringLength = 0;
};
