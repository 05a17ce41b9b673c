#pragma once

#include "shared/ecma_regexp.h"

#include <QWidget>
#include <memory>
#include <vector>

class LinkStore;
class LiveLink;
class ResponseLinkChooser;
class ResponseLog;
class ViewSettingsStore;
class QAction;
class QLabel;
class QLineEdit;
class QToolButton;

// The filter bar above the response window: one 30-pixel line with a
// magnifier, the "Filter" hint, a clear button, a short status and an
// ellipsis button that opens the filter settings. Every edit sets the filter
// pattern; while the text is not the pattern in force (it does not compile),
// the underline is drawn in the error colour and the status and the field's
// tooltip say why ("Unterminated group at position 4"). While a filter is in
// force the status says how many lines it shows ("12 of 340 lines") and how
// many it shows only because they were too costly to check; while the log is
// re-filtered a thin bar along the bottom shows how far it is. Once the log
// shows links, a chooser of the links shown stands before the ellipsis; it
// narrows the list with the pattern, and the status counts for both.
class ResponseFilter : public QWidget {
    Q_OBJECT
public:
    // The holders it uses.
    struct Holders {
        ResponseLog& responseLog;
        ViewSettingsStore& viewSettingsStore;
        LinkStore& linkStore;
        const std::vector<std::unique_ptr<LiveLink>>& links;
        // Picked by name from a larger set (the root's, a parent screen's).
        template <typename All> static Holders from(const All& all) {
            return {all.responseLog, all.viewSettingsStore, all.linkStore, all.links};
        }
    };

    ResponseFilter(Holders holders, QWidget* parent = nullptr);

    QLineEdit* field() const { return m_field; }
    QToolButton* settingsButton() const { return m_settings; }
    ResponseLinkChooser* linkChooser() const { return m_links; }
    QAction* clearAction() const { return m_clear; }
    // The status text in full (the label may show it elided).
    QString statusText() const { return m_statusText; }
    QLabel* statusLabel() const { return m_status; }
    // True while the underline shows the error colour.
    bool showsError() const;
    // True while the progress of a re-filter is drawn.
    bool showsProgress() const;

    static constexpr int barHeight = 30;

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void showState();
    void showStatus();
    void showElidedStatus();
    void updateStatusColor();
    void updateIcons();

    Holders m_holders;
    QLineEdit* m_field = nullptr;
    QToolButton* m_settings = nullptr;
    ResponseLinkChooser* m_links = nullptr;
    QAction* m_magnifier = nullptr;
    QAction* m_clear = nullptr;
    QLabel* m_status = nullptr;
    QString m_statusText;
    // The typed text that does not compile, with its options.
    EcmaRegExp m_rejected;
    bool m_statusIsError = false;
    // Whether the bar was last painted as showing an error.
    bool m_paintedError = false;
};
