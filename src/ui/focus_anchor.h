#pragma once

#include <QObject>
#include <QPointer>
#include <functional>

// The main page's focus node: the element that carries the page's key
// bindings. Elements that take the keyboard focus themselves (the command
// editor) register through createFocusNode, so that when they lose the focus
// the main node asks for it back and the page's shortcuts keep working.
// Never notifies. UI thread only.
class FocusAnchor : public QObject {
    Q_OBJECT
public:
    // The page installs its node and how that node takes the focus.
    void setMainFocusNode(QObject* node, std::function<void()> requestFocus);
    QObject* mainFocusNode() const { return m_mainNode; }
    // Asks the main node to take the focus (nothing without a node).
    void requestMainFocus();

    // Watches `element`: whenever it loses the focus, the main node requests it.
    void createFocusNode(QObject* element);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QPointer<QObject> m_mainNode;
    std::function<void()> m_requestFocus;
};
