/*
 * Implements the scripted test platform. Each chooser records a "kind:arguments" entry in
 * chooserCalls, then pops the front of its own answer queue, or returns an empty result once that
 * queue runs out. Window bound changes are stored and counted but not applied to any real window.
 */
#include "support/fake_platform.h"

#include "core/app_directory.h"

FakePlatform::FakePlatform() {
    // Fails in debug builds if the temporary documents folder could not be created.
    Q_ASSERT(m_documents.isValid());
}

QString FakePlatform::appDir() const {
    return getApplicationDirectory(*this);
}

QCoro::Task<QStringList> FakePlatform::pickFiles(QString title, QStringList, QString dir) {
    // Extensions are not recorded, so title "Open" with dir "/tmp" logs "pickFiles:Open:/tmp".
    chooserCalls << QStringLiteral("pickFiles:%1:%2").arg(title, dir);
    if (pickFilesAnswers.empty())
        co_return QStringList{};
    QStringList answer = pickFilesAnswers.front();
    pickFilesAnswers.pop_front();
    co_return answer;
}

QCoro::Task<QString> FakePlatform::pickSaveFile(QString title, QString suggestedName, QStringList,
                                                QString dir) {
    chooserCalls << QStringLiteral("pickSaveFile:%1:%2:%3").arg(title, suggestedName, dir);
    if (pickSaveFileAnswers.empty())
        co_return QString{};
    QString answer = pickSaveFileAnswers.front();
    pickSaveFileAnswers.pop_front();
    co_return answer;
}

QCoro::Task<QString> FakePlatform::pickDirectory(QString title, QString dir) {
    chooserCalls << QStringLiteral("pickDirectory:%1:%2").arg(title, dir);
    if (pickDirectoryAnswers.empty())
        co_return QString{};
    QString answer = pickDirectoryAnswers.front();
    pickDirectoryAnswers.pop_front();
    co_return answer;
}

QCoro::Task<void> FakePlatform::setWindowBounds(QRectF b) {
    bounds = b;
    // Counts every call, even one that repeats the current bounds.
    ++setBoundsCount;
    co_return;
}
