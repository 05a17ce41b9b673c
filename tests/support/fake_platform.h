#pragma once

#include "core/platform.h"

#include <QTemporaryDir>
#include <deque>

// Test stand-in for the platform: a temporary documents folder, scripted file
// chooser answers and a window manager that only records what it is asked.
class FakePlatform : public Platform {
    Q_OBJECT
public:
    FakePlatform();

    QString documentsPath() const override { return m_documents.path(); }
    // The application directory "…/ostrilo2/" inside the temporary documents folder.
    QString appDir() const;

    // Scripted answers, consumed in order; an empty queue answers "cancelled".
    std::deque<QStringList> pickFilesAnswers;
    std::deque<QString> pickSaveFileAnswers;
    std::deque<QString> pickDirectoryAnswers;
    // What the choosers were asked, most recent last.
    QStringList chooserCalls;

    QCoro::Task<QStringList> pickFiles(QString title, QStringList extensions,
                                       QString initialDirectory) override;
    QCoro::Task<QString> pickSaveFile(QString title, QString suggestedName, QStringList extensions,
                                      QString initialDirectory) override;
    QCoro::Task<QString> pickDirectory(QString title, QString initialDirectory) override;

    QRectF bounds{0, 0, 1000, 700};
    // The screen area every window may take, whatever it is near.
    QRectF available{0, 0, 1920, 1040};
    bool maximized = false;
    QSizeF minimumSize;
    bool preventClose = false;
    int destroyCount = 0;
    int setBoundsCount = 0;

    QRectF windowBounds() const override { return bounds; }
    QCoro::Task<void> setWindowBounds(QRectF b) override;
    QRectF availableArea(QRectF) const override { return available; }
    bool windowMaximized() const override { return maximized; }
    void setWindowMaximized(bool on) override { maximized = on; }
    void setMinimumWindowSize(QSizeF size) override { minimumSize = size; }
    void setPreventClose(bool prevent) override { preventClose = prevent; }
    void destroyWindow() override { ++destroyCount; }

private:
    QTemporaryDir m_documents;
};
