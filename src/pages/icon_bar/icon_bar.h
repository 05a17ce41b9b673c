#pragma once

#include <QKeySequence>
#include <QWidget>
#include <qcoro/qcorotask.h>

class AppLogo;
class IconButton;
class QPushButton;
class CommSettingsStore;
class CommandFileStore;
class CurrentLink;
class LinkStore;
class StateRoot;
class NoticeQueue;
class SerialPortList;
class ThemeModeSetting;
class ViewSettingsStore;

// The bar across the top of the main page: the connect button and the five
// icon buttons on the left, the maker's logo on the right. It keeps no state
// of its own and redraws whenever the connector or the command store notify.
class IconBar : public QWidget {
    Q_OBJECT
public:
    // The holders it uses.
    struct Holders {
        CommSettingsStore& commSettingsStore;
        CommandFileStore& commandFileStore;
        // Connect acts on the link of the file in front.
        CurrentLink& currentLink;
        LinkStore& linkStore;
        StateRoot& stateRoot;
        NoticeQueue& noticeQueue;
        SerialPortList& serialPortList;
        ThemeModeSetting& themeModeSetting;
        ViewSettingsStore& viewSettingsStore;
        // Picked by name from a larger set (the root's, a parent screen's).
        template <typename All> static Holders from(const All& all) {
            return {all.commSettingsStore, all.commandFileStore, all.currentLink,
                    all.linkStore,         all.stateRoot,        all.noticeQueue,
                    all.serialPortList,    all.themeModeSetting, all.viewSettingsStore};
        }
    };

    explicit IconBar(Holders holders, QWidget* parent = nullptr);

    static constexpr int barHeight = 65;

    QPushButton* connectButton() const { return m_connect; }
    IconButton* connectionSettingsButton() const { return m_connectionSettings; }
    IconButton* openFileButton() const { return m_openFile; }
    IconButton* saveFileAsButton() const { return m_saveFileAs; }
    IconButton* viewSettingsButton() const { return m_viewSettings; }
    IconButton* commSettingsButton() const { return m_commSettings; }
    AppLogo* logo() const { return m_logo; }
    // Whether the connect button shows the disconnect colour.
    bool connectButtonIsRed() const;

    QSize sizeHint() const override;

    // The bar's keyboard shortcuts (shown in its tooltips): runs the action
    // of `key` when it is one and the action is available. True when the key
    // was one of the bar's; the page passes keys here only while no dialog is
    // open.
    bool runShortcut(QKeyCombination key);
    // The shortcut of each button, in the form shown in tooltips.
    static QKeySequence connectShortcut();
    static QKeySequence connectionSettingsShortcut();
    static QKeySequence openFileShortcut();
    static QKeySequence saveFileAsShortcut();
    static QKeySequence viewSettingsShortcut();
    static QKeySequence commSettingsShortcut();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void refresh();
    void onConnectPressed();
    // What the bar asks of the connector and the command store.
    bool connectorHasInterface() const;
    bool commandFileSelected() const;
    void runConnectAction();
    QCoro::Task<void> openConnectionSettings();
    QCoro::Task<void> openViewSettings();
    QCoro::Task<void> openCommSettings();
    QCoro::Task<void> openFile();
    QCoro::Task<void> saveFileAs();

    Holders m_holders;
    QPushButton* m_connect;
    IconButton* m_connectionSettings;
    IconButton* m_openFile;
    IconButton* m_saveFileAs;
    IconButton* m_viewSettings;
    IconButton* m_commSettings;
    AppLogo* m_logo;
};
