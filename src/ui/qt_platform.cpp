#include "ui/qt_platform.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFileDialog>
#include <QGuiApplication>
#include <QScreen>
#include <QStandardPaths>
#include <QTimer>
#include <QWidget>
#include <algorithm>
#include <coroutine>
#include <memory>
#include <utility>

namespace {
constexpr int settleMs = 300;

// An entry with a pattern in parentheses ("Command files (*.json *.txt)")
// is a whole filter of its own; bare extensions make one filter together.
bool isNamedFilter(const QString& entry) {
    return entry.contains(QLatin1Char('('));
}

QStringList filtersFor(const QStringList& extensions) {
    QStringList filters;
    QStringList patterns;
    for (const QString& e : extensions) {
        if (isNamedFilter(e))
            filters << e;
        else
            patterns << "*." + e;
    }
    if (!patterns.isEmpty())
        filters.prepend(QStringLiteral("(%1)").arg(patterns.join(' ')));
    return filters;
}

// The extension a name without one gets: the first bare extension, else
// the first "*.ext" of the first filter.
QString defaultSuffixFor(const QStringList& extensions) {
    for (const QString& e : extensions)
        if (!isNamedFilter(e))
            return e;
    if (extensions.isEmpty())
        return {};
    const qsizetype at = extensions.first().indexOf(QLatin1String("*."));
    if (at < 0)
        return {};
    qsizetype end = at + 2;
    while (end < extensions.first().size() && extensions.first()[end].isLetterOrNumber())
        ++end;
    return extensions.first().mid(at + 2, end - at - 2);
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

namespace {
// Waits for a file dialog to finish and yields its result. The coroutine is
// resumed from the event loop through `context`, never through the dialog:
// the dialog is deleted only after its answer has been read. A dialog
// destroyed with its window counts as cancelled.
class DialogFinished {
public:
    DialogFinished(QDialog* dialog, QObject* context) : m_dialog(dialog), m_context(context) {}

    bool await_ready() const noexcept { return !m_dialog; }
    void await_suspend(std::coroutine_handle<> handle) {
        auto done = std::make_shared<bool>(false);
        auto resume = [this, handle, done, context = m_context](int result) {
            if (std::exchange(*done, true))
                return;
            m_result = result;
            QTimer::singleShot(0, context, [handle] { handle.resume(); });
        };
        QObject::connect(m_dialog, &QDialog::finished, m_context, resume);
        QObject::connect(m_dialog, &QObject::destroyed, m_context,
                         [resume] { resume(QDialog::Rejected); });
    }
    int await_resume() const noexcept { return m_result; }

private:
    QPointer<QDialog> m_dialog;
    QObject* m_context;
    int m_result = QDialog::Rejected;
};

// Deletes a dialog once the coroutine that showed it is done with it.
struct LaterDeleter {
    void operator()(QObject* object) const {
        if (object)
            object->deleteLater();
    }
};
using DialogPtr = std::unique_ptr<QFileDialog, LaterDeleter>;

DialogPtr makeDialog(QWidget* parent, const QString& title, const QString& initialDirectory,
                     const QStringList& extensions) {
    DialogPtr dialog(new QFileDialog(parent, title, initialDirectory));
    const QStringList filters = filtersFor(extensions);
    if (!filters.isEmpty())
        dialog->setNameFilters(filters);
    // Qt's own dialog everywhere: it applies the default suffix before it
    // asks whether to replace a file, which not every native one does.
    dialog->setOption(QFileDialog::DontUseNativeDialog);
    return dialog;
}
} // namespace

QCoro::Task<QStringList> QtPlatform::pickFiles(QString title, QStringList extensions,
                                               QString initialDirectory) {
    DialogPtr dialog = makeDialog(m_window, title, initialDirectory, extensions);
    dialog->setFileMode(QFileDialog::ExistingFiles);
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    QPointer<QFileDialog> guard(dialog.get());
    dialog->open();
    const int result = co_await DialogFinished(dialog.get(), this);
    if (!guard) {
        (void)dialog.release(); // already gone with its window
        co_return QStringList{};
    }
    if (result != QDialog::Accepted)
        co_return QStringList{};
    co_return dialog->selectedFiles();
}

QCoro::Task<QString> QtPlatform::pickSaveFile(QString title, QString suggestedName,
                                              QStringList extensions, QString initialDirectory) {
    DialogPtr dialog = makeDialog(m_window, title, initialDirectory, extensions);
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setFileMode(QFileDialog::AnyFile);
    // The extension is added before the dialog checks for a file to replace,
    // so "Run" asks about an existing "Run.json".
    if (const QString suffix = defaultSuffixFor(extensions); !suffix.isEmpty())
        dialog->setDefaultSuffix(suffix);
    dialog->selectFile(suggestedName);
    QPointer<QFileDialog> guard(dialog.get());
    dialog->open();
    const int result = co_await DialogFinished(dialog.get(), this);
    if (!guard) {
        (void)dialog.release();
        co_return QString{};
    }
    if (result != QDialog::Accepted || dialog->selectedFiles().isEmpty())
        co_return QString{};
    co_return dialog->selectedFiles().first();
}

QCoro::Task<QString> QtPlatform::pickDirectory(QString title, QString initialDirectory) {
    DialogPtr dialog = makeDialog(m_window, title, initialDirectory, {});
    dialog->setFileMode(QFileDialog::Directory);
    dialog->setOption(QFileDialog::ShowDirsOnly);
    QPointer<QFileDialog> guard(dialog.get());
    dialog->open();
    const int result = co_await DialogFinished(dialog.get(), this);
    if (!guard) {
        (void)dialog.release();
        co_return QString{};
    }
    if (result != QDialog::Accepted || dialog->selectedFiles().isEmpty())
        co_return QString{};
    co_return dialog->selectedFiles().first();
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
    if (m_window) {
        m_window->setGeometry(bounds.toRect());
        // The bounds were fitted without the frame, which the window manager
        // adds later: once it has, the frame is brought onto the screen too.
        for (const int ms : {200, 1000})
            QTimer::singleShot(ms, this, [this] { keepWindowOnScreen(); });
    }
    co_return;
}

void QtPlatform::keepWindowOnScreen() {
    if (!m_window || !m_window->isVisible() || m_window->isMaximized() ||
        m_window->isFullScreen() || !m_window->screen())
        return;
    const QRect area = m_window->screen()->availableGeometry();
    const QRect frame = m_window->frameGeometry();
    if (area.contains(frame))
        return;
    const QRect inner = m_window->geometry();
    const int left = inner.left() - frame.left();
    const int top = inner.top() - frame.top();
    const int right = frame.right() - inner.right();
    const int bottom = frame.bottom() - inner.bottom();
    const int w = std::max(1, std::min(inner.width(), area.width() - left - right));
    const int h = std::max(1, std::min(inner.height(), area.height() - top - bottom));
    const int x = std::clamp(inner.x(), area.left() + left,
                             std::max(area.left() + left, area.right() + 1 - right - w));
    const int y = std::clamp(inner.y(), area.top() + top,
                             std::max(area.top() + top, area.bottom() + 1 - bottom - h));
    m_window->setGeometry(x, y, w, h);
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
