#include "pages/response/response_window.h"

#include "pages/response/response_window_colors.h"
#include "pages/response/response_window_view.h"

#include <QPainter>
#include <QVBoxLayout>

ResponseWindow::ResponseWindow(AppContext& registry, QWidget* parent) : QWidget(parent) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(8, 8, 8, 8);
    m_view = new ResponseWindowView(registry, this);
    layout->addWidget(m_view);
    setFocusProxy(m_view);
}

void ResponseWindow::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(ResponseWindowColors::of(this).card);
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 4, 4);
}
