#pragma once

#include <QWidget>

class StateRegistry;
class FilterPopupSwitch;

// "Filter settings": the three matching options of the response filter as
// switches. Each switch takes effect at once; there are no buttons, the
// dialog closes on a click outside or Escape.
class FilterPopup : public QWidget {
    Q_OBJECT
public:
    FilterPopup(StateRegistry& registry, QWidget* parent = nullptr);

    // Shows the dialog over the window of `context`.
    static FilterPopup* open(StateRegistry& registry, QWidget* context);

    FilterPopupSwitch* caseSensitiveSwitch() const { return m_caseSensitive; }
    FilterPopupSwitch* unicodeSwitch() const { return m_unicode; }
    FilterPopupSwitch* dotAllSwitch() const { return m_dotAll; }

private:
    void showState();

    StateRegistry& m_registry;
    FilterPopupSwitch* m_caseSensitive = nullptr;
    FilterPopupSwitch* m_unicode = nullptr;
    FilterPopupSwitch* m_dotAll = nullptr;
};
