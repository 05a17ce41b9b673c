#include "ui/qt_platform.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFileDialog>
#include <QGuiApplication>
#include <QScreen>
#include <QStandardPaths>
#include <QWidget>
#include <qcoro/qcorosignal.h>

namespace {
constexpr int settleMs = 300;

QString filterFor(const QStringList& extensions) {
    QStringList patterns;
    for (const QString& e : extensions)
        patterns << "*." + e;
    return patterns.isEmpty() ? QString() : QStringLiteral("(%1)").arg(patterns.join(' '));
}
} // namespace

QtPlatform::QtPlatform() {
    m_moveSettled.setSingleShot(true);
    m_moveSettled.setInterval(settleMs);
    m_resizeSettled.setSingleShot(true);
    m_resizeSettled.setInterval(settleMs);
    connect(&m_moveSettled, &QTimer::timeout, this, &Platform::windowMoved);
    connect(&m_resizeSettled, &QTimer::timeout, this, &Platform::windowResized);
}

void QtPlatform::setWindow(QWidget* window) {
    if (m_window)
        m_window->removeEventFilter(this);
    m_window = window;
    if (m_window)
        m_window->installEventFilter(this);
}

QString QtPlatform::documentsPath() const {
    return QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
}

QCoro::Task<QStringList> QtPlatform::pickFiles(QString title, QStringList extensions,
                                               QString initialDirectory) {
    auto* dialog = new QFileDialog(m_window, title, initialDirectory, filterFor(extensions));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setFileMode(QFileDialog::ExistingFiles);
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    QPointer<QFileDialog> guard(dialog);
    dialog->open();
    const int result = co_await qCoro(dialog, &QDialog::finished);
    if (!guard || result != QDialog::Accepted)
        co_return QStringList{};
    co_return guard->selectedFiles();
}

QCoro::Task<QString> QtPlatform::pickSaveFile(QString title, QString suggestedName,
                                              QStringList extensions, QString initialDirectory) {
    auto* dialog = new QFileDialog(m_window, title, initialDirectory, filterFor(extensions));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setFileMode(QFileDialog::AnyFile);
    dialog->selectFile(suggestedName);
    QPointer<QFileDialog> guard(dialog);
    dialog->open();
    const int result = co_await qCoro(dialog, &QDialog::finished);
    if (!guard || result != QDialog::Accepted || guard->selectedFiles().isEmpty())
        co_return QString{};
    co_return guard->selectedFiles().first();
}

QCoro::Task<QString> QtPlatform::pickDirectory(QString title, QString initialDirectory) {
    auto* dialog = new QFileDialog(m_window, title, initialDirectory);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setFileMode(QFileDialog::Directory);
    dialog->setOption(QFileDialog::ShowDirsOnly);
    QPointer<QFileDialog> guard(dialog);
    dialog->open();
    const int result = co_await qCoro(dialog, &QDialog::finished);
    if (!guard || result != QDialog::Accepted || guard->selectedFiles().isEmpty())
        co_return QString{};
    co_return guard->selectedFiles().first();
}

QRectF QtPlatform::windowBounds() const {
    if (!m_window)
        return {};
    // The client area, not the outer frame: the frame is unknown until the
    // window manager has decorated the window, so restoring outer bounds at
    // start would grow the window by its title bar on every run. While
    // maximised, the bounds it returns to.
    if (m_window->isMaximized() && m_window->normalGeometry().isValid())
        return QRectF(m_window->normalGeometry());
    return QRectF(m_window->geometry());
}

QRectF QtPlatform::availableArea(QRectF near) const {
    QScreen* screen = nullptr;
    qreal best = 0;
    for (QScreen* s : QGuiApplication::screens()) {
        const QRectF common = QRectF(s->geometry()).intersected(near);
        const qreal area = common.width() * common.height();
        if (area > best) {
            best = area;
            screen = s;
        }
    }
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    if (!screen)
        return {};
    QRectF area(screen->availableGeometry());
    // The frame is known once the window manager has decorated the window.
    if (m_window) {
        const QRect frame = m_window->frameGeometry();
        const QRect inner = m_window->geometry();
        area.adjust(inner.left() - frame.left(), inner.top() - frame.top(),
                    inner.right() - frame.right(), inner.bottom() - frame.bottom());
    }
    return area;
}

bool QtPlatform::windowMaximized() const {
    return m_window && m_window->isMaximized();
}

void QtPlatform::setWindowMaximized(bool maximized) {
    if (!m_window)
        return;
    if (maximized)
        m_window->setWindowState(m_window->windowState() | Qt::WindowMaximized);
    else
        m_window->setWindowState(m_window->windowState() & ~Qt::WindowMaximized);
}

QCoro::Task<void> QtPlatform::setWindowBounds(QRectF bounds) {
    if (m_window)
        m_window->setGeometry(bounds.toRect());
    co_return;
}

void QtPlatform::setMinimumWindowSize(QSizeF size) {
    if (m_window)
        m_window->setMinimumSize(size.toSize());
}

void QtPlatform::setPreventClose(bool prevent) {
    m_preventClose = prevent;
}

void QtPlatform::destroyWindow() {
    m_destroying = true;
    if (m_window)
        m_window->close();
    QApplication::quit();
}

bool QtPlatform::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_window) {
        switch (event->type()) {
        case QEvent::Move:
            if (m_window->isVisible())
                m_moveSettled.start();
            break;
        case QEvent::Resize:
            if (m_window->isVisible())
                m_resizeSettled.start();
            break;
        case QEvent::Close:
            if (m_preventClose && !m_destroying) {
                event->ignore();
                Q_EMIT windowCloseRequested();
                return true;
            }
            break;
        default:
            break;
        }
    }
    return Platform::eventFilter(watched, event);
}
