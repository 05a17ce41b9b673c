#pragma once

#include "model/line_ending.h"

#include <QByteArray>
#include <QByteArrayView>
#include <cstring>
#include <type_traits>
#include <utility>

// Cuts received chunks into lines by the receive line ending. Closed lines go
// to a sink, `sink(head, tail, closedBy)`: the line is `head` followed by
// `tail` (the part that waited in the pending buffer, and the part from the
// chunk), so a line is never copied before the sink stores it. The views are
// valid during the call only. What is not yet closed stays pending: with the
// ending `none` everything does, until flush(). A CR LF split across chunks
// closes the line; a lone CR or LF stays content. No timers, no event loop:
// the receive time-out belongs to whoever owns the framer.
//
// A sink may also take a long line whole, `sink.adopt(QByteArray&&, closedBy)`:
// a line of handOverBytes or more that waited in the pending buffer is then
// handed over as that buffer, not copied (a 50 MB line costs 50 MB, not 100).
class LineFramer {
public:
    explicit LineFramer(LineEnding ending = LineEnding::lf) : m_ending(ending) {}

    static constexpr qsizetype handOverBytes = 64 * 1024;

    LineEnding ending() const { return m_ending; }
    // Text received but not closed yet.
    const QByteArray& pending() const { return m_pending; }

    // Cuts `chunk`, together with the pending text, into lines. Returns the
    // bytes of the lines it closed, separators included.
    template <class Sink> qint64 feed(QByteArrayView chunk, Sink&& sink);
    // The same; with nothing pending and the ending `none` the chunk is
    // shared, not copied.
    template <class Sink> qint64 feed(const QByteArray& chunk, Sink&& sink) {
        if (m_ending == LineEnding::none && m_pending.isEmpty()) {
            m_pending = chunk;
            return 0;
        }
        return feed(QByteArrayView(chunk), sink);
    }
    // Switches the ending. Pending text is cut at the separators of the new
    // ending it already holds; returns the bytes of the lines that closed.
    template <class Sink> qint64 setEnding(LineEnding ending, Sink&& sink);
    // Closes the pending text as one line without an ending (the receive
    // time-out). Nothing pending: no line. Returns its bytes.
    template <class Sink> qint64 flush(Sink&& sink);
    // Forgets the pending text.
    void clear() { m_pending.clear(); }

    // Where the next separator of `ending` (cr, lf or crlf) starts in
    // p[from, n), or -1.
    static qsizetype findSeparator(const char* p, qsizetype from, qsizetype n, LineEnding ending);

private:
    template <class Sink>
    static constexpr bool adopts = requires(std::remove_reference_t<Sink>& s, QByteArray line,
                                            LineEnding e) {
        s.adopt(std::move(line), e);
    };

    LineEnding m_ending;
    QByteArray m_pending;
};

inline qsizetype LineFramer::findSeparator(const char* p, qsizetype from, qsizetype n,
                                           LineEnding ending) {
    if (ending == LineEnding::cr || ending == LineEnding::lf) {
        const char sep = ending == LineEnding::cr ? '\r' : '\n';
        const void* hit = std::memchr(p + from, sep, size_t(n - from));
        return hit ? static_cast<const char*>(hit) - p : -1;
    }
    // CR LF: find the LF, then look back for its CR inside the line.
    for (qsizetype at = from; at < n;) {
        const void* hit = std::memchr(p + at, '\n', size_t(n - at));
        if (!hit)
            return -1;
        const qsizetype lf = static_cast<const char*>(hit) - p;
        if (lf > from && p[lf - 1] == '\r')
            return lf - 1;
        at = lf + 1;
    }
    return -1;
}

template <class Sink> qint64 LineFramer::feed(QByteArrayView chunk, Sink&& sink) {
    const LineEnding ending = m_ending;
    if (ending == LineEnding::none) {
        m_pending.append(chunk);
        return 0;
    }

    const char* p = chunk.data();
    const qsizetype n = chunk.size();
    const qsizetype sepLength = ending == LineEnding::crlf ? 2 : 1;
    qsizetype pos = 0;
    qint64 counted = 0;

    // The first line may begin in the pending text, and with CR LF its
    // separator may be split: CR at the end of the pending text, LF at the
    // start of the chunk.
    if (!m_pending.isEmpty()) {
        QByteArrayView head = m_pending;
        qsizetype cut;
        if (ending == LineEnding::crlf && m_pending.endsWith('\r') && n > 0 && p[0] == '\n') {
            head.chop(1);
            cut = 0;
            pos = 1;
        } else {
            cut = findSeparator(p, 0, n, ending);
            if (cut < 0) {
                m_pending.append(chunk);
                return 0;
            }
            pos = cut + sepLength;
        }
        counted += head.size() + cut + sepLength;
        bool handedOver = false;
        if constexpr (adopts<Sink>) {
            if (head.size() >= handOverBytes) {
                m_pending.truncate(head.size()); // without a CR of a split CR LF
                m_pending.append(p, cut);
                sink.adopt(std::exchange(m_pending, QByteArray()), ending);
                handedOver = true;
            }
        }
        if (!handedOver) {
            sink(head, QByteArrayView(p, cut), ending);
            m_pending.clear();
        }
    }

    if (ending == LineEnding::crlf) {
        for (;;) {
            const qsizetype cut = findSeparator(p, pos, n, ending);
            if (cut < 0)
                break;
            sink(QByteArrayView(), QByteArrayView(p + pos, cut - pos), ending);
            counted += cut - pos + 2;
            pos = cut + 2;
        }
    } else {
        // The hot loop of a fast stream: one memchr and one append per line.
        const char sep = ending == LineEnding::cr ? '\r' : '\n';
        while (pos < n) {
            const void* hit = std::memchr(p + pos, sep, size_t(n - pos));
            if (!hit)
                break;
            const qsizetype cut = static_cast<const char*>(hit) - p;
            sink(QByteArrayView(), QByteArrayView(p + pos, cut - pos), ending);
            counted += cut - pos + 1;
            pos = cut + 1;
        }
    }
    if (pos < n)
        m_pending.append(p + pos, n - pos);
    return counted;
}

template <class Sink> qint64 LineFramer::setEnding(LineEnding ending, Sink&& sink) {
    m_ending = ending;
    if (m_pending.isEmpty() || ending == LineEnding::none)
        return 0;
    // Fed again as one chunk: lines it holds close, the rest stays pending.
    const QByteArray held = std::exchange(m_pending, QByteArray());
    return feed(held, sink);
}

template <class Sink> qint64 LineFramer::flush(Sink&& sink) {
    if (m_pending.isEmpty())
        return 0;
    const qint64 count = m_pending.size();
    if constexpr (adopts<Sink>) {
        if (count >= handOverBytes) {
            sink.adopt(std::exchange(m_pending, QByteArray()), LineEnding::none);
            return count;
        }
    }
    sink(QByteArrayView(m_pending), QByteArrayView(), LineEnding::none);
    m_pending.clear();
    return count;
}
