#pragma once

#include <QKeySequence>
#include <QTimer>
#include <QWidget>
#include <vector>

class IconButton;
class ElidedLabel;
class ByteCounters;
class CurrentLink;
class LinkCell;
class LinkStore;
class LiveLink;
class NoticeQueue;
class SerialPortList;
class StateRoot;
class QMenu;
class Platform;
class ResponseExport;
class ResponseLog;
class SessionRecorder;
class SessionReplay;
class QLabel;
class ToggleSwitch;

// The strip along the bottom of the main page: link symbol, target, state
// lamp, connect time, byte counters, and the export and clear buttons of the
// response log, the Record switch and the replay button. While an export or
// a large copy runs, a thin progress bar and a cancel button stand before the
// export button, which is disabled meanwhile (one such job at a time). A pure
// function of the connector's, the export's, the recorder's and the replay's
// state.
class StatusBar : public QWidget {
    Q_OBJECT
public:
    // The holders it uses.
    struct Holders {
        ByteCounters& byteCounters;
        // What the bar shows with one link: the link of the file in front.
        CurrentLink& currentLink;
        StateRoot& stateRoot;
        LinkStore& linkStore;
        NoticeQueue& noticeQueue;
        SerialPortList& serialPortList;
        Platform& platform;
        ResponseExport& responseExport;
        ResponseLog& responseLog;
        SessionRecorder& sessionRecorder;
        SessionReplay& sessionReplay;
        // Picked by name from a larger set (the root's, a parent screen's).
        template <typename All> static Holders from(const All& all) {
            return {all.byteCounters, all.currentLink,     all.stateRoot,    all.linkStore,
                    all.noticeQueue,  all.serialPortList,  all.platform,     all.responseExport,
                    all.responseLog,  all.sessionRecorder, all.sessionReplay};
        }
    };

    explicit StatusBar(Holders holders, QWidget* parent = nullptr);

    static constexpr int barHeight = 32;
    // The target while no connection settings name a link.
    static constexpr const char* noLinkText = "No link chosen";

    QString linkIcon() const;
    QString targetText() const;
    QColor lampColor() const;
    // Empty while no connect time is shown.
    QString connectedSinceText() const;
    QString countersText() const;
    IconButton* exportButton() const { return m_export; }
    IconButton* clearButton() const { return m_clear; }
    // Shown while an export or a large copy runs.
    QWidget* jobProgress() const { return m_progress; }
    IconButton* cancelButton() const { return m_cancel; }
    ToggleSwitch* recordSwitch() const { return m_record; }
    QLabel* recordLabel() const { return m_recordLabel; }
    IconButton* replayButton() const { return m_replay; }
    // One cell per link while there are several (none with one link).
    const std::vector<LinkCell*>& linkCells() const { return m_cells; }
    // What clicking a link's cell offers: Connect or Disconnect, Edit…,
    // Connect all, Disconnect all. The caller owns the menu.
    QMenu* makeLinkMenu(LiveLink& link, QWidget* parent);

    QSize sizeHint() const override;

    // The bar's keyboard shortcuts (shown in its tooltips): runs the action
    // of `key` when it is one and its control is available. True when the
    // key was one of the bar's; the page passes keys here only while no
    // dialog is open.
    bool runShortcut(QKeyCombination key);
    static QKeySequence exportShortcut();
    static QKeySequence recordShortcut();
    static QKeySequence replayShortcut();

private:
    void refresh();
    // A cell per link when there are several, none with one.
    void rebuildCells();
    void editLink(quint32 storeId);
    // The log changes with every chunk received: the counters follow at most
    // once per frame (setting a label's text lays the bar out again).
    void refreshWithinAFrame();
    // After a progress report (`reported`) the bar and the cancel button show.
    void showJob(bool reported);
    void exportResponses();
    void clearResponses();
    // Asks for a recording and the pace, then plays it; stops a replay
    // under way instead.
    void replayPressed();

    Holders m_holders;
    IconButton* m_link;
    ElidedLabel* m_target;
    QWidget* m_lamp;
    ElidedLabel* m_since;
    ElidedLabel* m_counters;
    QWidget* m_progress;
    IconButton* m_cancel;
    IconButton* m_export;
    IconButton* m_clear;
    QLabel* m_recordLabel;
    ToggleSwitch* m_record;
    IconButton* m_replay;
    QTimer m_frameTimer;
    QWidget* m_cellBox;
    std::vector<LinkCell*> m_cells;
};
