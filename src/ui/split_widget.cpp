/*
 * Lays out panes along one axis with a draggable splitter between each pair, giving each pane its
 * fraction of the available length. Fractions are kept summing to 1. On resize, repairMinimums
 * lifts panes below their minimum at the cost of panes with room, and place turns fractions into
 * rounded rectangles. A drag moves space across a splitter, cascading past panes that hit their
 * minimum, and the callback receives the fractions when the drag ends.
 */
#include "ui/split_widget.h"

#include "ui/default_splitter.h"

#include <QResizeEvent>
#include <QtDebug>
#include <algorithm>
#include <cmath>
#include <numeric>

SplitWidget::SplitWidget(Qt::Orientation axis, std::vector<QWidget*> children,
                         std::vector<double> fractions, std::vector<double> minimumSizes,
                         SplitChanged onSplitChanged, QWidget* parent)
    : QWidget(parent), m_axis(axis), m_children(std::move(children)),
      m_fractions(std::move(fractions)), m_minimumSizes(std::move(minimumSizes)),
      m_onSplitChanged(std::move(onSplitChanged)) {
    setObjectName(QStringLiteral("splitWidget"));
    const size_t n = m_children.size();
    // A configuration that does not fit its panes starts from equal shares.
    if (m_fractions.size() != n)
        m_fractions.assign(n, n ? 1.0 / n : 0.0);
    // Missing minimums count as 0 and extra ones are dropped.
    m_minimumSizes.resize(n, 0.0);
    for (QWidget* child : m_children)
        child->setParent(this);
    // Splitter i sits after pane i, and its drags move space between panes 0..i and panes i+1
    // onward.
    for (size_t i = 0; i + 1 < n; ++i) {
        auto* splitter = new DefaultSplitter(axis == Qt::Horizontal, this);
        const int index = static_cast<int>(i);
        connect(splitter, &DefaultSplitter::dragUpdated, this,
                [this, index](QPointF movement) { onDrag(index, movement); });
        // The callback fires once per drag, when it ends, not on every movement.
        connect(splitter, &DefaultSplitter::dragEnded, this, [this] {
            if (m_onSplitChanged)
                m_onSplitChanged(m_fractions);
        });
        m_splitters.push_back(splitter);
    }
    for (QWidget* child : m_children)
        child->show();
    verifyFractionsSumTo1();
}

void SplitWidget::setAxis(Qt::Orientation axis) {
    if (axis == m_axis)
        return;
    m_axis = axis;
    for (DefaultSplitter* s : m_splitters)
        s->setHorizontal(axis == Qt::Horizontal);
    buildLayout(QSizeF(size()));
}

double SplitWidget::totalSplitterSize() const {
    return m_children.empty() ? 0.0 : DefaultSplitter::thickness * double(m_children.size() - 1);
}

// When the minimums together exceed the available length, each one shrinks in proportion: minimums
// 100 and 300 in a length of 200 become 50 and 150.
double SplitWidget::minSizeForIndex(int i) const {
    const double total = std::accumulate(m_minimumSizes.begin(), m_minimumSizes.end(), 0.0);
    const double avail = available();
    if (total > avail)
        return m_minimumSizes[i] * avail / total;
    return m_minimumSizes[i];
}

double SplitWidget::minFractionForIndex0(int i) const {
    const double avail = available();
    return avail > 0 ? minSizeForIndex(i) / avail : 0.0;
}

void SplitWidget::clampFraction(int i) {
    m_fractions[i] = std::clamp(m_fractions[i], minFractionForIndex0(i), 1.0);
}

void SplitWidget::repairMinimums() {
    const int n = static_cast<int>(m_fractions.size());
    std::vector<double> delta(n);
    double required = 0;
    double spare = 0;
    for (int i = 0; i < n; ++i) {
        delta[i] = m_fractions[i] - minFractionForIndex0(i);
        if (delta[i] < 0)
            required -= delta[i];
        else
            spare += delta[i];
    }
    if (required <= 0)
        return;
    // Panes with surplus pay for the shortfall in proportion to their surplus. For example,
    // fractions 0.05 and 0.95 with minimum fractions 0.1 and 0.2 give required 0.05 and spare
    // 0.75, so scale is 1/15 and the second pane drops to 0.9.
    const double scale = spare > 0 ? std::min(required / spare, 1.0) : 0.0;
    for (int i = 0; i < n; ++i) {
        if (delta[i] < 0)
            m_fractions[i] = minFractionForIndex0(i);
        else
            m_fractions[i] -= delta[i] * scale;
    }
}

void SplitWidget::buildLayout(QSizeF size) {
    m_size = size;
    m_axisSize = m_axis == Qt::Horizontal ? size.width() : size.height();
    // With no panes or no room, the fractions stay untouched and the panes are placed with zero
    // length.
    if (m_children.empty() || available() <= 0) {
        place();
        return;
    }
    repairMinimums();
    place();
}

void SplitWidget::place() {
    const double avail = std::max(0.0, available());
    const int cross = int(std::lround(m_axis == Qt::Horizontal ? m_size.height() : m_size.width()));
    double pos = 0;
    // Start and end are rounded separately, so neighbouring rectangles meet exactly without gaps
    // or overlaps.
    auto box = [&](double start, double extent) {
        const int a = int(std::lround(start));
        const int b = int(std::lround(start + extent));
        return m_axis == Qt::Horizontal ? QRect(a, 0, b - a, cross) : QRect(0, a, cross, b - a);
    };
    for (size_t i = 0; i < m_children.size(); ++i) {
        const double extent = avail * m_fractions[i];
        m_children[i]->setGeometry(box(pos, extent));
        pos += extent;
        if (i < m_splitters.size()) {
            m_splitters[i]->setGeometry(box(pos, DefaultSplitter::thickness));
            m_splitters[i]->raise();
            pos += DefaultSplitter::thickness;
        }
    }
}

void SplitWidget::resizeEvent(QResizeEvent* event) {
    buildLayout(QSizeF(event->size()));
    QWidget::resizeEvent(event);
}

void SplitWidget::onDrag(int index, QPointF movement) {
    const double along = m_axis == Qt::Horizontal ? movement.x() : movement.y();
    if (along == 0)
        return;
    updateSpacing(along, index);
}

void SplitWidget::updateSpacing(double movement, int i) {
    if (m_axisSize <= 0)
        return;
    // The full extent, splitters included: the splitter moves slightly less
    // far than the pointer.
    const double fractionalDelta = movement / m_axisSize;
    // A backward drag first shrinks the panes before the splitter and gives whatever was actually
    // taken to the panes after it; a forward drag does the reverse. This keeps the sum at 1 when
    // minimums stop a drag short.
    if (fractionalDelta <= 0) {
        const double applied = updateSpacingBeforeSplitterIndex(fractionalDelta, i);
        updateSpacingAfterSplitterIndex(-applied, i);
    } else {
        const double applied = updateSpacingAfterSplitterIndex(-fractionalDelta, i);
        updateSpacingBeforeSplitterIndex(-applied, i);
    }
    verifyFractionsSumTo1();
    place();
}

double SplitWidget::updateSpacingBeforeSplitterIndex(double delta, int i) {
    // Adds delta to pane i, then i-1 and so on, carrying past a pane whatever would push it below
    // its minimum. Delta -0.2 on a pane at 0.15 with minimum 0.1 leaves it at 0.1 and carries
    // -0.15; with no pane left, it returns -0.05.
    const double start = delta;
    for (int k = i; k >= 0; --k) {
        m_fractions[k] += delta;
        const double m = minFractionForIndex0(k);
        if (m_fractions[k] >= m) {
            clampFraction(k);
            return start;
        }
        delta = m_fractions[k] - m;
        clampFraction(k);
    }
    return start - delta;
}

// The same walk, rightwards from pane i+1.
double SplitWidget::updateSpacingAfterSplitterIndex(double delta, int i) {
    const double start = delta;
    const int n = static_cast<int>(m_fractions.size());
    for (int k = i + 1; k < n; ++k) {
        m_fractions[k] += delta;
        const double m = minFractionForIndex0(k);
        if (m_fractions[k] >= m) {
            clampFraction(k);
            return start;
        }
        delta = m_fractions[k] - m;
        clampFraction(k);
    }
    return start - delta;
}

bool SplitWidget::verifyFractionsSumTo1() const {
    const double sum = std::accumulate(m_fractions.begin(), m_fractions.end(), 0.0);
    // The 1e-9 tolerance absorbs floating-point drift from repeated drags, and an empty split
    // counts as valid.
    const bool ok = m_fractions.empty() || std::abs(sum - 1.0) < 1e-9;
    if (!ok)
        qWarning("SplitWidget: fractions sum to %.12f, not 1", sum);
    return ok;
}
