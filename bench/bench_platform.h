#pragma once

#include "core/platform.h"

#include <QTemporaryDir>

// The platform for benchmarks: a temporary documents folder and a window
// manager that does nothing; no chooser is ever answered.
class BenchPlatform : public Platform {
public:
    QString documentsPath() const override { return m_dir.path(); }
    QCoro::Task<QStringList> pickFiles(QString, QStringList, QString) override { co_return {}; }
    QCoro::Task<QString> pickSaveFile(QString, QString, QStringList, QString) override {
        co_return {};
    }
    QCoro::Task<QString> pickDirectory(QString, QString) override { co_return {}; }
    QRectF windowBounds() const override { return {0, 0, 1000, 700}; }
    QCoro::Task<void> setWindowBounds(QRectF) override { co_return; }
    QRectF availableArea(QRectF) const override { return {0, 0, 1920, 1040}; }
    bool windowMaximized() const override { return false; }
    void setWindowMaximized(bool) override {}
    void setMinimumWindowSize(QSizeF) override {}
    void setPreventClose(bool) override {}
    void destroyWindow() override {}

private:
    QTemporaryDir m_dir;
};
