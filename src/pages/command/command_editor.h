#pragma once

#include "model/command_file.h"

#include <QFrame>
#include <QKeySequence>
#include <QPointer>
#include <QStringList>
#include <QTimer>

class CommandEditorField;
class CommSettingsStore;
class CommandFileStore;
class CurrentLink;
class LinkStore;
class FileWorker;
class NoticeQueue;
class Platform;
class ViewSettingsStore;
class CommentHighlighter;
class QMenu;
class QToolButton;
class RunEngine;
struct RunReport;

// The multi-line field in which the selected command file is edited, one
// command per line, as text or as hex pairs (view setting txAsHex). Every
// edit becomes a new line list for the store; Enter sends the caret's line or
// the selected lines through the device connector; Ctrl+S writes the file.
// Watches the store of open files and the view settings. UI thread only.
class CommandEditor : public QFrame {
    Q_OBJECT
public:
    // The holders it uses.
    struct Holders {
        CommSettingsStore& commSettingsStore;
        CommandFileStore& commandFileStore;
        CurrentLink& currentLink;
        LinkStore& linkStore;
        NoticeQueue& noticeQueue;
        Platform& platform;
        ViewSettingsStore& viewSettingsStore;
        FileWorker& fileWorker;
        // Picked by name from a larger set (the root's, a parent screen's).
        template <typename All> static Holders from(const All& all) {
            return {all.commSettingsStore, all.commandFileStore, all.currentLink,
                    all.linkStore,         all.noticeQueue,      all.platform,
                    all.viewSettingsStore, all.fileWorker};
        }
    };

    explicit CommandEditor(Holders holders, QWidget* parent = nullptr);
    ~CommandEditor() override;

    CommandEditorField* field() const { return m_field; }
    // The file whose lines the text shows, or null.
    const CommandFilePtr& shownFile() const { return m_shownFile; }
    bool shownAsHex() const { return m_shownAsHex; }
    // The height of one text line in logical pixels (1.3 times the font size).
    qreal lineHeight() const;
    // The highlighter that colours comments in the theme's comment colour.
    CommentHighlighter* highlighter() const { return m_highlighter; }

public Q_SLOTS:
    // The editor's keys. Each returns false when it has nothing to act on
    // (no file shown).
    // Enter: sends the caret's line (from the store's lines) or the selected
    // lines; inserts nothing and leaves caret and selection alone.
    bool sendAtCaret();
    // Ctrl+S: writes the shown file to its own path, changed or not.
    bool saveShownFile();
    // Hands a pending line list to the store now instead of after the frame.
    void flushPendingLines();
    // The Run button: runs the shown file, or the selected lines, as a check;
    // while a run goes on it stops it. A refused file sends nothing.
    void runOrStop();

public:
    // Shows the Run button, which drives `runs` (one engine per link).
    void setRunEngine(RunEngine& runs);
    QToolButton* runButton() const { return m_runButton; }
    // Above the text while there are several links: the link the shown file
    // sends to, with a menu to bind it to another.
    QToolButton* linkChooser() const { return m_linkChooser; }
    // The keys of the Run button (Run, or Stop while a run goes on): the
    // first is the one shown in its tooltip.
    static QList<QKeySequence> runShortcuts();
    // The background of the line a run is working on: amber, translucent.
    static constexpr unsigned int runningLineColor = 0x60FFC107u;
    // The report view opened at the end of the last run, if still open.
    QWidget* reportView() const;

protected:
    void changeEvent(QEvent* event) override;

private:
    void applyThemeColors();
    void refreshLinkChooser();
    void fillLinkMenu(QMenu* menu);
    void refresh();
    void rebuildText();
    // A file still loading shows a read-only "Loading <name>…" instead of
    // lines; true while it does.
    bool showLoadingPlaceholder();
    void applyTextStyle();
    void restoreScroll();
    void onEdited();
    void onDeletedDirectly();
    void scheduleHandOver();
    CmdLines linesOfText();
    void onScrolled(int value);
    void addContextEntry(QMenu* menu);
    void send(const QStringList& commands);
    void onRunningChanged(bool running);
    void markRunningLine(qint64 lineNo);
    void onRunFinished(const RunReport& report);
    // Puts the caret on file line `lineNo` (from 1) of the run's file.
    void goToLine(qint64 lineNo);

    Holders m_holders;
    CommandEditorField* m_field = nullptr;
    CommentHighlighter* m_highlighter = nullptr;
    CommandFilePtr m_shownFile;
    bool m_shownAsHex = false;
    int m_shownRevision = 0;
    bool m_built = false;
    bool m_refreshing = false;
    bool m_restoringScroll = false;
    bool m_showingLoading = false;
    double m_fontSize = 0;
    // The hand-over of the edited lines runs after the frame; edits within
    // one frame are handed over once, the last text winning.
    QTimer m_handOver;
    CommandFilePtr m_pendingFile;
    // The lines the text stands for as last handed over (null: to be read
    // whole); an edit re-reads only the blocks it changed and keeps the rest.
    std::shared_ptr<const CmdLines> m_lines;
    QToolButton* m_runButton = nullptr;
    QToolButton* m_linkChooser = nullptr;
    RunEngine* m_runs = nullptr;
    // The file the current run reads; its running line is marked.
    CommandFilePtr m_runFile;
    QPointer<QWidget> m_reportView;
    bool m_stopAsked = false;
};
