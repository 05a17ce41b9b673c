#pragma once

#include <QWidget>

class AppContext;
class QLineEdit;
class QToolButton;

// The filter bar above the response window: one 30-pixel line with a
// magnifier, the "Filter" hint and an ellipsis button that opens the filter
// settings. Every edit sets the filter pattern; while the text is not the
// pattern in force (it does not compile), the underline is drawn in the
// error colour.
class ResponseFilter : public QWidget {
    Q_OBJECT
public:
    ResponseFilter(AppContext& registry, QWidget* parent = nullptr);

    QLineEdit* field() const { return m_field; }
    QToolButton* settingsButton() const { return m_settings; }
    // True while the underline shows the error colour.
    bool showsError() const;

    static constexpr int barHeight = 30;

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void showState();
    void updateIcons();

    AppContext& m_registry;
    QLineEdit* m_field = nullptr;
    QToolButton* m_settings = nullptr;
    class QAction* m_magnifier = nullptr;
};
