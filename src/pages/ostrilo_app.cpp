#include "pages/ostrilo_app.h"

#include "core/logging_notifier.h"
#include "core/state_registry.h"

#include <QLabel>
#include <QTimer>
#include <QVBoxLayout>

OstriloApp::OstriloApp(StateRegistry& registry, QString logDirectory, QWidget* parent)
    : QWidget(parent), m_registry(registry), m_logDirectory(std::move(logDirectory)) {
    setWindowTitle(title);
    resize(1000, 700);
    auto* layout = new QVBoxLayout(this);
    auto* placeholder = new QLabel(title, this);
    placeholder->setAlignment(Qt::AlignCenter);
    layout->addWidget(placeholder);
}

void OstriloApp::paintEvent(QPaintEvent* event) {
    QWidget::paintEvent(event);
    if (!m_afterFrameQueued) {
        m_afterFrameQueued = true;
        QTimer::singleShot(0, this, &OstriloApp::afterFrame);
    }
}

void OstriloApp::afterFrame() {
    m_afterFrameQueued = false;
    try {
        m_registry.loggingProvider().setLoggingFileDirectory(m_logDirectory);
    } catch (const std::exception& e) {
        // The console writer stays; the program goes on without a log file.
        m_registry.loggingProvider().error(
            QStringLiteral("Could not create the log file: %1").arg(e.what()));
    }
}
