#pragma once

#include <QWidget>

#include "pages/response/response_window_view.h"

class ResponseWindowView;

// The response log as a list or as chat bubbles, in a card with an 8-pixel
// inner margin. Watches the response data and the view settings. In list
// style, when the response limit hides older entries or the memory budget
// dropped them, a muted line above the list says so ("Showing the last N of
// M", with how many older lines were dropped).
class ResponseWindow : public QWidget {
    Q_OBJECT
public:
    // The view's holders.
    using Holders = ResponseWindowView::Holders;

    ResponseWindow(Holders holders, QWidget* parent = nullptr);

    ResponseWindowView* view() const { return m_view; }
    // The "Showing the last N of M" line (hidden while the limit hides
    // nothing), its text and colour.
    QWidget* limitLine() const;
    QString limitLineText() const;
    QColor limitLineColor() const;

    // The line's text for `shown` of `total` entries held, `dropped` older
    // ones gone for the memory budget; empty when none is hidden.
    static QString limitText(qsizetype shown, qsizetype total, qsizetype dropped = 0);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void updateLimit();

    ResponseWindowView* m_view = nullptr;
    class LimitLine;
    LimitLine* m_limit = nullptr;
};
