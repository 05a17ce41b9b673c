#pragma once

#include <QWidget>

class ResponseLog;
class ToggleSwitch;

// "Filter settings": the three matching options of the response filter as
// switches. Each switch takes effect at once; there are no buttons, the
// dialog closes on a click outside or Escape.
class FilterDialog : public QWidget {
    Q_OBJECT
public:
    // The holders it uses.
    struct Holders {
        ResponseLog& responseLog;
        // Picked by name from a larger set (the root's, a parent screen's).
        template <typename All> static Holders from(const All& all) { return {all.responseLog}; }
    };

    FilterDialog(Holders holders, QWidget* parent = nullptr);

    // Shows the dialog over the window of `context`.
    static FilterDialog* open(Holders holders, QWidget* context);

    ToggleSwitch* caseSensitiveSwitch() const { return m_caseSensitive; }
    ToggleSwitch* unicodeSwitch() const { return m_unicode; }
    ToggleSwitch* dotAllSwitch() const { return m_dotAll; }
    ToggleSwitch* keepAnswersSwitch() const { return m_keepAnswers; }

private:
    void showState();

    Holders m_holders;
    ToggleSwitch* m_caseSensitive = nullptr;
    ToggleSwitch* m_unicode = nullptr;
    ToggleSwitch* m_dotAll = nullptr;
    ToggleSwitch* m_keepAnswers = nullptr;
};
