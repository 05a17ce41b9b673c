#pragma once

#include <QWidget>
#include <functional>
#include <vector>

class DefaultSplitter;

// Lays out panes one after another along one axis with a 12-pixel draggable
// splitter between neighbours. Each pane's share is a fraction of the space
// the panes have together; every pane keeps a minimum extent. At the end of
// each drag the working fractions go to `onSplitChanged`.
//
// The working fractions are taken from the configuration once; a new split
// view (the owner's way to reset them) starts over from its own fractions.
class SplitWidget : public QWidget {
    Q_OBJECT
public:
    using SplitChanged = std::function<void(const std::vector<double>&)>;

    SplitWidget(Qt::Orientation axis, std::vector<QWidget*> children, std::vector<double> fractions,
                std::vector<double> minimumSizes, SplitChanged onSplitChanged,
                QWidget* parent = nullptr);

    Qt::Orientation axis() const { return m_axis; }
    // Same view, other direction: the working fractions stay.
    void setAxis(Qt::Orientation axis);
    const std::vector<double>& fractions() const { return m_fractions; }
    const std::vector<QWidget*>& panes() const { return m_children; }
    DefaultSplitter* splitter(int index) const { return m_splitters.at(index); }

    // The layout arithmetic, in logical pixels, for the last layout pass.
    double axisSize() const { return m_axisSize; }
    double available() const { return m_axisSize - totalSplitterSize(); }
    double totalSplitterSize() const;
    double minSizeForIndex(int i) const;
    double minFractionForIndex0(int i) const;
    void clampFraction(int i);
    // Movement along the axis (positive towards the last pane) at splitter i.
    void updateSpacing(double movement, int i);
    double updateSpacingBeforeSplitterIndex(double delta, int i);
    double updateSpacingAfterSplitterIndex(double delta, int i);
    // Runs a layout pass for an extent of `size` (also done on every resize).
    void buildLayout(QSizeF size);
    // Whether the fractions sum to 1 within rounding; a warning otherwise.
    bool verifyFractionsSumTo1() const;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void repairMinimums();
    void place();
    void onDrag(int index, QPointF movement);

    Qt::Orientation m_axis;
    std::vector<QWidget*> m_children;
    std::vector<DefaultSplitter*> m_splitters;
    std::vector<double> m_fractions;
    std::vector<double> m_minimumSizes;
    SplitChanged m_onSplitChanged;
    double m_axisSize = 0;
    QSizeF m_size;
};
