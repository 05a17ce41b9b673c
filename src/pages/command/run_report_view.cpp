#include "pages/command/run_report_view.h"

#include "core/notice_queue.h"
#include "core/platform.h"
#include "shared/byte_text.h"
#include "ui/app_context.h"
#include "ui/dialog_overlay.h"
#include "ui/dialogs.h"

#include <QDir>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QSaveFile>
#include <QTableWidget>
#include <QVBoxLayout>

namespace {

QString kindResult(const RunStepResult& step) {
    if (!step.passed)
        return QStringLiteral("FAIL: ") + step.reason;
    switch (step.kind) {
    case RunStepResult::Kind::send:
        return QStringLiteral("sent");
    case RunStepResult::Kind::expect:
        return QStringLiteral("PASS");
    case RunStepResult::Kind::wait:
        return QStringLiteral("waited");
    }
    return {};
}

} // namespace

RunReportView::RunReportView(AppContext& registry, RunReport report, QWidget* parent)
    : QWidget(parent), m_registry(registry), m_report(std::move(report)) {
    setObjectName(QStringLiteral("runReportView"));
    setMinimumSize(760, 440);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    QFrame* card = makeDialogCard(this);
    outer->addWidget(card);
    auto* layout = new QVBoxLayout(card);
    layout->setContentsMargins(24, 20, 24, 20);
    layout->setSpacing(12);

    m_summary = new QLabel(m_report.summary(), card);
    m_summary->setObjectName(QStringLiteral("runReportSummary"));
    QFont bold = m_summary->font();
    bold.setPointSizeF(bold.pointSizeF() * 1.2);
    bold.setBold(true);
    m_summary->setFont(bold);
    m_summary->setWordWrap(true);
    layout->addWidget(m_summary);

    m_table = new QTableWidget(card);
    m_table->setObjectName(QStringLiteral("runReportTable"));
    m_table->setColumnCount(6);
    m_table->setHorizontalHeaderLabels(
        {QStringLiteral("Line"), QStringLiteral("Command"), QStringLiteral("Expectation"),
         QStringLiteral("Result"), QStringLiteral("Latency"), QStringLiteral("Matching line")});
    m_table->verticalHeader()->hide();
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->horizontalHeader()->setStretchLastSection(true);
    // A long run shows its last steps, where a failure is.
    const auto& steps = m_report.steps;
    const size_t first = steps.size() > size_t(maxRows) ? steps.size() - size_t(maxRows) : 0;
    m_table->setRowCount(int(steps.size() - first));
    for (size_t i = first; i < steps.size(); ++i) {
        const RunStepResult& step = steps[i];
        const int row = int(i - first);
        const QStringList cells{QString::number(step.lineNo),
                                step.command,
                                step.expectation,
                                kindResult(step),
                                step.latencyUs >= 0 ? formatLatency(step.latencyUs) : QString(),
                                toAscii(step.matchedLine)};
        for (int c = 0; c < cells.size(); ++c) {
            auto* item = new QTableWidgetItem(cells[c]);
            if (!step.passed)
                item->setForeground(QColor::fromRgba(0xFFD32F2Fu));
            m_table->setItem(row, c, item);
        }
    }
    m_table->resizeColumnsToContents();
    if (m_table->rowCount() > 0)
        m_table->scrollToBottom();
    layout->addWidget(m_table, 1);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    m_save = new QPushButton(QStringLiteral("Save as JUnit XML..."), card);
    m_save->setObjectName(QStringLiteral("saveJUnitButton"));
    auto* close = new QPushButton(QStringLiteral("Close"), card);
    buttons->addWidget(m_save);
    buttons->addWidget(close);
    layout->addLayout(buttons);

    connect(m_save, &QPushButton::clicked, this, [this] { saveJUnit(); });
    connect(close, &QPushButton::clicked, this, [this] { closeDialog(this); });
}

QCoro::Task<bool> RunReportView::saveJUnit() {
    QPointer<RunReportView> self(this);
    const QString name = (m_report.name.isEmpty() ? QStringLiteral("run") : m_report.name) +
                         QStringLiteral("-report.xml");
    QStringList extensions{QStringLiteral("xml")};
    const QString path = co_await m_registry.platform().pickSaveFile(
        QStringLiteral("Save run report"), name, std::move(extensions),
        m_registry.platform().documentsPath());
    if (!self || path.isEmpty())
        co_return false;
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(m_report.toJUnitXml()) < 0 ||
        !file.commit()) {
        m_registry.noticeQueue().showError(QStringLiteral("Could not save the run report: ") +
                                           file.errorString());
        co_return false;
    }
    m_registry.noticeQueue().showInfo(QStringLiteral("Run report saved"));
    co_return true;
}
