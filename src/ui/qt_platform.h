#pragma once

#include "core/platform.h"

#include <QPointer>
#include <QTimer>

class QWidget;

// The real platform: Qt's standard paths, Qt's file dialogs and the main
// window as the window manager sees it.
class QtPlatform : public Platform {
    Q_OBJECT
public:
    QtPlatform();

    // The window whose bounds and close requests this platform manages.
    void setWindow(QWidget* window);

    QString documentsPath() const override;
    QCoro::Task<QStringList> pickFiles(QString title, QStringList extensions,
                                       QString initialDirectory) override;
    QCoro::Task<QString> pickSaveFile(QString title, QString suggestedName, QStringList extensions,
                                      QString initialDirectory) override;
    QCoro::Task<QString> pickDirectory(QString title, QString initialDirectory) override;

    QRectF windowBounds() const override;
    QCoro::Task<void> setWindowBounds(QRectF bounds) override;
    QRectF availableArea(QRectF near) const override;
    bool windowMaximized() const override;
    void setWindowMaximized(bool maximized) override;
    void setMinimumWindowSize(QSizeF size) override;
    void setPreventClose(bool prevent) override;
    void destroyWindow() override;
    // Moves and, if need be, shrinks the window so that its frame is wholly
    // inside its screen's available area (not while maximised).
    void keepWindowOnScreen();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QPointer<QWidget> m_window;
    bool m_preventClose = false;
    bool m_destroying = false;
    // A move or resize counts as finished once the window has been still this long.
    QTimer m_moveSettled;
    QTimer m_resizeSettled;
};
