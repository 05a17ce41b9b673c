#pragma once

#include <QWidget>

class AppContext;
class FilterDialogSwitch;

// "Filter settings": the three matching options of the response filter as
// switches. Each switch takes effect at once; there are no buttons, the
// dialog closes on a click outside or Escape.
class FilterDialog : public QWidget {
    Q_OBJECT
public:
    FilterDialog(AppContext& registry, QWidget* parent = nullptr);

    // Shows the dialog over the window of `context`.
    static FilterDialog* open(AppContext& registry, QWidget* context);

    FilterDialogSwitch* caseSensitiveSwitch() const { return m_caseSensitive; }
    FilterDialogSwitch* unicodeSwitch() const { return m_unicode; }
    FilterDialogSwitch* dotAllSwitch() const { return m_dotAll; }

private:
    void showState();

    AppContext& m_registry;
    FilterDialogSwitch* m_caseSensitive = nullptr;
    FilterDialogSwitch* m_unicode = nullptr;
    FilterDialogSwitch* m_dotAll = nullptr;
};
