#pragma once

#include <QPointer>
#include <QWidget>
#include <coroutine>
#include <vector>

// An in-window modal dialog: a dimmed layer over the whole window with the
// content centred on it. A click on the dimmed area or Escape dismisses it;
// clicks inside the content never do. While it is the top-most dialog it keeps
// the keyboard: Tab and Shift+Tab cycle through its content, and nothing else
// in the window takes the focus, keys or clicks. When it closes, the focus
// goes back to where it was. It emits finished() once, after the event that
// closed it has been handled, and then deletes itself.
class DialogOverlay : public QWidget {
    Q_OBJECT
public:
    // Covers the window of `context`; takes ownership of `content`.
    DialogOverlay(QWidget* context, QWidget* content);
    ~DialogOverlay() override;

    QWidget* content() const { return m_content; }
    bool isClosing() const { return m_closing; }
    // Closes the dialog (nothing if it is already closing).
    void dismiss();

    // Awaitable: resumes the awaiting coroutine once the dialog has finished.
    struct ClosedAwaiter {
        QPointer<DialogOverlay> overlay;
        bool await_ready() const noexcept { return !overlay || overlay->m_finished; }
        void await_suspend(std::coroutine_handle<> handle) { overlay->m_waiters.push_back(handle); }
        void await_resume() const noexcept {}
    };
    ClosedAwaiter closed() { return ClosedAwaiter{this}; }

    // The window-level widget that dialogs and notices are drawn on.
    static QWidget* hostFor(QWidget* context);
    // The top-most open dialog in the window of `context`, if any.
    static DialogOverlay* topMost(QWidget* context);

Q_SIGNALS:
    void finished();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    bool focusNextPrevChild(bool next) override;
    void wheelEvent(QWheelEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void placeContent();
    void finish();
    // Guards the window while this is the top-most dialog.
    bool guardWindow(QWidget* receiver, QEvent* event);
    bool isBehind(const QWidget* widget) const;
    // The content's widgets that Tab visits, in focus-chain order.
    QList<QWidget*> tabStops() const;
    void focusInside(Qt::FocusReason reason);

    QPointer<QWidget> m_host;
    QWidget* m_content;
    QPointer<QWidget> m_previousFocus;
    // The last widget inside that had the focus, to go back to.
    QPointer<QWidget> m_lastInside;
    bool m_refocusing = false;
    bool m_closing = false;
    bool m_finished = false;
    std::vector<std::coroutine_handle<>> m_waiters;
};

// Closes the top-most dialog open in the window of `context`.
void closeDialog(QWidget* context);
