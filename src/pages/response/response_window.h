#pragma once

#include <QWidget>

class AppContext;
class ResponseWindowView;

// The response log as a list or as chat bubbles, in a card with an 8-pixel
// inner margin. Watches the response data and the view settings.
class ResponseWindow : public QWidget {
    Q_OBJECT
public:
    ResponseWindow(AppContext& registry, QWidget* parent = nullptr);

    ResponseWindowView* view() const { return m_view; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    ResponseWindowView* m_view = nullptr;
};
