#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>
#include <functional>

class Logger;
class NoticeQueue;
class ThemeModeSetting;
class NoticeHost;
struct AppTheme;

// The application shell: the top-level window with a title, a home page, the
// light and dark themes chosen by the theme mode (cross-faded over 200 ms),
// the application-wide notice host, and, after each frame that follows a
// rebuild, pointing the log writer at the logging directory.
class AppShell : public QWidget {
    Q_OBJECT
public:
    // The holders it uses.
    struct Holders {
        Logger& logger;
        NoticeQueue& noticeQueue;
        ThemeModeSetting& themeModeSetting;
        // Picked by name from a larger set (the root's, a parent screen's).
        template <typename All> static Holders from(const All& all) {
            return {all.logger, all.noticeQueue, all.themeModeSetting};
        }
    };

    // Builds the home page inside the shell; called once, for the first frame.
    using HomeFactory = std::function<QWidget*(QWidget* shell)>;

    AppShell(Holders holders, const QString& title, HomeFactory home, QString loggingDirectory,
             QWidget* parent = nullptr);
    ~AppShell() override;

    static constexpr int crossFadeMs = 200;

    QWidget* home() const { return m_home; }
    NoticeHost* noticeHost() const { return m_notices; }
    const AppTheme& theme() const;
    // Builds the home page now if it is not built yet.
    void ensureHome();

protected:
    void showEvent(QShowEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void applyTheme(bool animate);
    void scheduleAfterFrame();
    void afterFrame();

    Holders m_holders;
    HomeFactory m_homeFactory;
    QString m_loggingDirectory;
    QPointer<QWidget> m_home;
    NoticeHost* m_notices = nullptr;
    bool m_dark = false;
    bool m_themeApplied = false;
    bool m_afterFrameWanted = true;
    bool m_afterFrameQueued = false;
    bool m_applyingTheme = false;
};
