/*
 * Builds the top-level window: the constructor registers fonts, fixes the locale, creates the
 * notice host and the Enter-key filter, and applies the current theme without animation. The home
 * page is built by the factory on the first show and kept filling the shell. Theme changes from
 * the setting, or from the desktop under the system mode, go through applyTheme, which may
 * cross-fade. Each theme application sets m_afterFrameWanted; the next paint then queues
 * afterFrame, which points the logger at the logging directory. That flag starts true, so the
 * first frame does this too.
 */
#include "ui/app_shell.h"

#include "core/logger.h"
#include "ui/app_fonts.h"
#include "ui/button_keys.h"
#include "ui/notice_host.h"
#include "ui/theme_mode.h"
#include "ui/theme_style.h"

#include <QEvent>
#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QLocale>
#include <QPropertyAnimation>
#include <QTimer>

AppShell::AppShell(Holders holders, const QString& title, HomeFactory home,
                   QString loggingDirectory, QWidget* parent)
    : QWidget(parent), m_holders(holders), m_homeFactory(std::move(home)),
      m_loggingDirectory(std::move(loggingDirectory)) {
    AppFonts::registerFonts();
    // English (United States) is the only supported locale.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    setObjectName(QStringLiteral("appShell"));
    setWindowTitle(title);
    setAutoFillBackground(true);
    setFont(AppFonts::textFont(10));
    m_notices = new NoticeHost(holders.noticeQueue, this);
    // Parented to the shell, so it is deleted, and its filter removed, with it.
    new ButtonKeys(this);
    connect(&holders.themeModeSetting, &ThemeModeSetting::changed, this,
            [this] { applyTheme(true); });
    // The first application does not animate: m_themeApplied is still false.
    applyTheme(false);
}

AppShell::~AppShell() {
    // Notices raised while the shell goes away are dropped.
    delete m_notices;
    m_notices = nullptr;
}

const AppTheme& AppShell::theme() const {
    return m_dark ? darkTheme() : lightTheme();
}

void AppShell::ensureHome() {
    // m_home is a QPointer, so if the home page is deleted it reads null and a later call builds a
    // new one.
    if (m_home || !m_homeFactory)
        return;
    m_home = m_homeFactory(this);
    m_home->setGeometry(rect());
    m_home->show();
    // Kept below its siblings, so notices and the cross-fade label stay on top.
    m_home->lower();
}

void AppShell::showEvent(QShowEvent* event) {
    ensureHome();
    QWidget::showEvent(event);
}

void AppShell::resizeEvent(QResizeEvent* event) {
    if (m_home)
        m_home->setGeometry(rect());
    QWidget::resizeEvent(event);
}

void AppShell::changeEvent(QEvent* event) {
    // Following the desktop: its colour scheme may have changed.
    if ((event->type() == QEvent::ThemeChange ||
         event->type() == QEvent::ApplicationPaletteChange) &&
        !m_applyingTheme && m_holders.themeModeSetting.value() == ThemeMode::system)
        applyTheme(true);
    QWidget::changeEvent(event);
}

void AppShell::applyTheme(bool animate) {
    const bool dark = ThemeStyle::effectiveIsDark(m_holders.themeModeSetting.value());
    // Nothing to do when the same look is already applied.
    if (m_themeApplied && dark == m_dark)
        return;
    QLabel* fade = nullptr;
    // Only a visible shell with a theme already applied has a picture worth grabbing.
    if (animate && m_themeApplied && isVisible()) {
        // Cross-fade: the old look lies on top and fades out.
        fade = new QLabel(this);
        fade->setPixmap(grab());
        fade->setGeometry(rect());
        fade->setAttribute(Qt::WA_TransparentForMouseEvents);
        fade->show();
        fade->raise();
    }
    m_dark = dark;
    m_themeApplied = true;
    m_applyingTheme = true;
    // The toolkit-wide style goes first, then the shell's own widget tree.
    ThemeStyle::applyToToolkit(theme());
    ThemeStyle::apply(this, theme());
    m_applyingTheme = false;
    // The next paint schedules afterFrame through scheduleAfterFrame.
    m_afterFrameWanted = true;
    update();
    if (fade) {
        auto* effect = new QGraphicsOpacityEffect(fade);
        fade->setGraphicsEffect(effect);
        auto* animation = new QPropertyAnimation(effect, "opacity", fade);
        animation->setDuration(crossFadeMs);
        animation->setStartValue(1.0);
        animation->setEndValue(0.0);
        // The label owns both the effect and the animation, so deleting it when the fade ends
        // frees all three.
        connect(animation, &QPropertyAnimation::finished, fade, &QObject::deleteLater);
        animation->start();
    }
}

void AppShell::paintEvent(QPaintEvent* event) {
    QWidget::paintEvent(event);
    scheduleAfterFrame();
}

void AppShell::scheduleAfterFrame() {
    // The two flags allow at most one queued call per application.
    if (!m_afterFrameWanted || m_afterFrameQueued)
        return;
    m_afterFrameQueued = true;
    // A zero timeout runs afterFrame once control is back in the event loop, after the current
    // paint has finished.
    QTimer::singleShot(0, this, &AppShell::afterFrame);
}

void AppShell::afterFrame() {
    m_afterFrameQueued = false;
    m_afterFrameWanted = false;
    // Only std::exception is caught; the message goes to the logger's remaining writer.
    try {
        // Ignored by the log writer when the directory is the current one.
        m_holders.logger.setLoggingFileDirectory(m_loggingDirectory);
    } catch (const std::exception& e) {
        // The console writer stays; the program goes on without a log file.
        m_holders.logger.error(QStringLiteral("Could not create the log file: %1").arg(e.what()));
    }
}
