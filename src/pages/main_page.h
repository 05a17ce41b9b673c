#pragma once

#include <QPointer>
#include <QWidget>
#include <memory>
#include <vector>

class IconBar;
class SplitWidget;
class Platform;
class FileWorker;
class NoticeQueue;
class ThemeModeSetting;
class FocusAnchor;
class ByteCounters;
class CommSettingsStore;
class ViewSettingsStore;
class SerialPortList;
class TerminalScreen;
class ResponseLog;
class ResponseExport;
class DeviceConnection;
class CommandFileStore;
class ProgramSettingsStore;
class SessionRecorder;
class SessionReplay;
class StatusBar;
class CurrentLink;
class StateRoot;
class LinkStore;
class LiveLink;

// The single screen: the icon bar, the two-pane split (command side first,
// response side second) and the status bar, stacked top to bottom. It sets
// the window's minimum size, arranges the panes by the orientation setting,
// re-creates the split whenever the program settings record is replaced, and
// owns the page-wide shortcut (Ctrl+1) and the main focus node.
class MainPage : public QWidget {
    Q_OBJECT
public:
    // The holders it uses.
    struct Holders {
        Platform& platform;
        NoticeQueue& noticeQueue;
        ThemeModeSetting& themeModeSetting;
        FocusAnchor& focusAnchor;
        ByteCounters& byteCounters;
        CommSettingsStore& commSettingsStore;
        ViewSettingsStore& viewSettingsStore;
        SerialPortList& serialPortList;
        TerminalScreen& terminalScreen;
        ResponseLog& responseLog;
        ResponseExport& responseExport;
        DeviceConnection& deviceConnection;
        CommandFileStore& commandFileStore;
        ProgramSettingsStore& programSettingsStore;
        SessionRecorder& sessionRecorder;
        SessionReplay& sessionReplay;
        FileWorker& fileWorker;
        CurrentLink& currentLink;
        StateRoot& stateRoot;
        LinkStore& linkStore;
        const std::vector<std::unique_ptr<LiveLink>>& links;
        // Picked by name from a larger set (the root's, a parent screen's).
        template <typename All> static Holders from(const All& all) {
            return {all.platform,
                    all.noticeQueue,
                    all.themeModeSetting,
                    all.focusAnchor,
                    all.byteCounters,
                    all.commSettingsStore,
                    all.viewSettingsStore,
                    all.serialPortList,
                    all.terminalScreen,
                    all.responseLog,
                    all.responseExport,
                    all.deviceConnection,
                    all.commandFileStore,
                    all.programSettingsStore,
                    all.sessionRecorder,
                    all.sessionReplay,
                    all.fileWorker,
                    all.currentLink,
                    all.stateRoot,
                    all.linkStore,
                    all.links};
        }
    };

    explicit MainPage(Holders holders, QWidget* parent = nullptr);
    ~MainPage() override;

    static constexpr int minimumWindowSide = 400;
    static constexpr double paneMinimumSize = 200;
    static constexpr int paneMargin = 8;
    static constexpr int paneHeaderHeight = 30;
    // The filter's distance from the sides of the response pane.
    static constexpr int filterInset = 4;

    // Horizontal (side by side) or vertical (stacked), with auto resolved:
    // stacked while the page is not wider than tall.
    Qt::Orientation effectiveOrientation() const;

    IconBar* iconBar() const { return m_iconBar; }
    StatusBar* statusBar() const { return m_statusBar; }
    SplitWidget* split() const { return m_split; }
    QWidget* commandPane() const { return m_commandPane; }
    QWidget* responsePane() const { return m_responsePane; }
    QWidget* commandTabBar() const { return m_tabBar; }
    QWidget* commandEditor() const { return m_editor; }
    QWidget* responseFilter() const { return m_filter; }
    QWidget* responseWindow() const { return m_responseWindow; }
    QWidget* terminalWindow() const { return m_terminal; }
    // How many times the split has been created.
    int splitGeneration() const { return m_splitGeneration; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;

private:
    void buildPanes();
    void recreateSplit();
    void rebuild();
    void applyTerminalEmulation();
    void requestMainFocus();
    // Puts the keyboard into the command editor; false while it shows no file.
    bool focusEditor(Qt::FocusReason reason);
    // At start-up the editor takes the keyboard once it shows a file.
    void focusEditorAtStart();
    // The page's own keys and those of its bars, the command tabs and the
    // Run button; true when `key` was one of them.
    bool runPageShortcut(QKeyCombination key);
    bool inKeyScope(QObject* receiver) const;
    bool isInEditor(QObject* receiver) const;
    // Moves the keyboard to the response list, or to the terminal when it shows.
    void leaveEditor();

    Holders m_holders;
    IconBar* m_iconBar = nullptr;
    StatusBar* m_statusBar = nullptr;
    SplitWidget* m_split = nullptr;
    QWidget* m_commandPane = nullptr;
    QWidget* m_responsePane = nullptr;
    QWidget* m_tabBar = nullptr;
    QWidget* m_editor = nullptr;
    QWidget* m_filterRow = nullptr;
    QWidget* m_filter = nullptr;
    QWidget* m_responseWindow = nullptr;
    QWidget* m_terminal = nullptr;
    int m_splitGeneration = 0;
    bool m_focusRequested = false;
    bool m_editorFocusPending = false;
};
