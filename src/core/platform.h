#pragma once

#include <QObject>
#include <QRectF>
#include <QSizeF>
#include <QString>
#include <QStringList>
#include <qcoro/qcorotask.h>

// The platform facilities that tests must control: the documents folder, the
// file choosers and the window manager. QtPlatform is the real one; tests use
// a fake with scripted answers. Everything runs on the UI thread.
class Platform : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    ~Platform() override = default;

    // The user's documents folder, without a trailing separator.
    virtual QString documentsPath() const = 0;

    // File choosers. An empty answer means the user cancelled.
    // `extensions` are bare extensions such as "json", together one filter,
    // or whole filters with a label such as "Command files (*.json *.txt)".
    // A saved name without an extension gets the first extension offered.
    virtual QCoro::Task<QStringList> pickFiles(QString title, QStringList extensions,
                                               QString initialDirectory) = 0;
    virtual QCoro::Task<QString> pickSaveFile(QString title, QString suggestedName,
                                              QStringList extensions, QString initialDirectory) = 0;
    virtual QCoro::Task<QString> pickDirectory(QString title, QString initialDirectory) = 0;

    // Window manager. Bounds are the window's own area (frame excluded) in
    // logical pixels: the frame is unknown until the window is decorated.
    virtual QRectF windowBounds() const = 0;
    virtual QCoro::Task<void> setWindowBounds(QRectF bounds) = 0;
    // The area a window's own area may take on the screen that shows most of
    // `near` (else the primary screen): the screen less task bars and, once
    // known, less the window's frame. Empty when there is no screen.
    virtual QRectF availableArea(QRectF near) const = 0;
    // Maximised by the user or the window manager. While maximised,
    // windowBounds() are those the window returns to.
    virtual bool windowMaximized() const = 0;
    virtual void setWindowMaximized(bool maximized) = 0;
    virtual void setMinimumWindowSize(QSizeF size) = 0;
    // While close is prevented, a close request only emits windowCloseRequested().
    virtual void setPreventClose(bool prevent) = 0;
    virtual void destroyWindow() = 0;

Q_SIGNALS:
    // A move or resize that the user has finished.
    void windowMoved();
    void windowResized();
    void windowCloseRequested();
};
