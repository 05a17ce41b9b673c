/*
 * Shows a RunReport the view owns in the dialog frame: a bold summary, a note when steps were
 * dropped, a table of steps and buttons to save or close. The table reads its rows through a
 * read-only model that refers to the view's own step list, so the view must outlive the model's
 * use. Clicks on rows are turned into lineClicked with the step's file line. saveJUnit is a
 * coroutine: it asks the platform for a path, hands the write of a copy of the report to the file
 * worker, and reports the outcome through the notice queue. The notice queue outlives the view.
 */
#include "pages/command/run_report_view.h"

#include "core/file_worker.h"
#include "core/notice_queue.h"
#include "core/platform.h"
#include "shared/byte_text.h"
#include "state/junit_file.h"
#include "ui/dialog_overlay.h"
#include "ui/dialogs.h"
#include "ui/theme.h"
#include "ui/theme_style.h"

#include <QAbstractTableModel>
#include <QDir>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTableView>
#include <QVBoxLayout>

namespace {

// A failure shows its reason and nothing about the kind. A passing step shows a word for its kind,
// and an empty string for any value outside the three kinds.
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

// Holds a reference to the deque, not a copy: rows are read straight from the view's report, so
// the model must not be used once that report is gone.
class StepsModel : public QAbstractTableModel {
public:
    StepsModel(const std::deque<RunStepResult>& steps, QColor failed, QObject* parent)
        : QAbstractTableModel(parent), m_steps(steps), m_failed(failed) {}

    // A flat table: a valid parent has no children.
    int rowCount(const QModelIndex& parent = {}) const override {
        return parent.isValid() ? 0 : int(m_steps.size());
    }
    int columnCount(const QModelIndex& parent = {}) const override {
        return parent.isValid() ? 0 : 6;
    }
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override {
        static const char* const titles[] = {"Line",   "Command", "Expectation",
                                             "Result", "Latency", "Line received"};
        // Only horizontal display titles for sections 0 to 5; every other request gets an empty
        // value.
        if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section >= 0 && section < 6)
            return QString::fromLatin1(titles[section]);
        return {};
    }
    // A failed step's whole row is drawn in the error colour through ForegroundRole; all other
    // roles except display are empty.
    QVariant data(const QModelIndex& index, int role) const override {
        if (!index.isValid() || size_t(index.row()) >= m_steps.size())
            return {};
        const RunStepResult& step = m_steps[size_t(index.row())];
        if (role == Qt::ForegroundRole)
            return step.passed ? QVariant() : QVariant(m_failed);
        if (role != Qt::DisplayRole)
            return {};
        switch (index.column()) {
        case 0:
            return step.lineLabel();
        case 1:
            return step.command;
        case 2:
            return step.expectation;
        case 3:
            return kindResult(step);
        case 4:
            // A negative latency means none was measured, shown as an empty cell.
            return step.latencyUs >= 0 ? formatLatency(step.latencyUs) : QString();
        case 5:
            // For a failure, what the device said last.
            return toAscii(step.passed ? step.matchedLine : step.lastLine);
        }
        return {};
    }

private:
    const std::deque<RunStepResult>& m_steps;
    QColor m_failed;
};

} // namespace

// The report is moved in and owned here. makeDialogColumn's layout sits in a card, so every widget
// is parented to that card.
RunReportView::RunReportView(Holders holders, RunReport report, QWidget* parent)
    : QWidget(parent), m_holders(holders), m_report(std::move(report)) {
    setObjectName(QStringLiteral("runReportView"));
    setMinimumSize(760, 440);
    QVBoxLayout* layout = makeDialogColumn(this, 12);
    QWidget* card = layout->parentWidget();

    QString summary = m_report.summary();
    // Added only for a failed run whose last kept step recorded a received line.
    if (!m_report.passed() && !m_report.steps.empty() && m_report.steps.back().hasLastLine)
        summary +=
            QStringLiteral("\nLast line received: ") + toAscii(m_report.steps.back().lastLine);
    m_summary = new QLabel(summary, card);
    m_summary->setTextFormat(Qt::PlainText);
    m_summary->setObjectName(QStringLiteral("runReportSummary"));
    QFont bold = m_summary->font();
    bold.setPointSizeF(bold.pointSizeF() * 1.2);
    bold.setBold(true);
    m_summary->setFont(bold);
    m_summary->setWordWrap(true);
    layout->addWidget(m_summary);
    // For example, with 5000 steps in the run and 1000 kept, it shows "Showing the last 1000 of
    // 5000 steps".
    if (m_report.droppedSteps() > 0) {
        // Only the last steps are kept in memory; the JUnit file has every case.
        auto* kept = new QLabel(QStringLiteral("Showing the last %1 of %2 steps")
                                    .arg(m_report.steps.size())
                                    .arg(m_report.stepCount),
                                card);
        kept->setObjectName(QStringLiteral("runReportKept"));
        layout->addWidget(kept);
    }

    m_table = new QTableView(card);
    m_table->setObjectName(QStringLiteral("runReportTable"));
    // A model over the report: a run of any length shows every step, and
    // only the rows in view are ever looked at.
    m_table->setModel(new StepsModel(m_report.steps, ThemeStyle::themeOf(this).errorText, m_table));
    m_table->verticalHeader()->hide();
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->horizontalHeader()->setStretchLastSection(true);
    // Column widths from the first and last rows only.
    m_table->horizontalHeader()->setResizeContentsPrecision(100);
    m_table->resizeColumnsToContents();
    // A failure is at the end of the steps.
    if (!m_report.steps.empty())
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
    // A row leads to its line in the editor.
    connect(m_table, &QTableView::clicked, this, [this](const QModelIndex& index) {
        // Checked against the step list so a stale index emits nothing.
        if (index.isValid() && size_t(index.row()) < m_report.steps.size())
            Q_EMIT lineClicked(m_report.steps[size_t(index.row())].lineNo);
    });
    connect(close, &QPushButton::clicked, this, [this] { closeDialog(this); });
}

// The QPointer tells whether the view survived the file picker. The default name is the report's
// name or "run" followed by "-report.xml", so a run named "smoke" suggests "smoke-report.xml".
QCoro::Task<bool> RunReportView::saveJUnit() {
    QPointer<RunReportView> self(this);
    const QString name = (m_report.name.isEmpty() ? QStringLiteral("run") : m_report.name) +
                         QStringLiteral("-report.xml");
    QStringList extensions{QStringLiteral("xml")};
    const QString path = co_await m_holders.platform.pickSaveFile(
        QStringLiteral("Save run report"), name, std::move(extensions),
        m_holders.platform.documentsPath());
    // A cancelled picker gives an empty path: false, and no notice.
    if (!self || path.isEmpty())
        co_return false;
    // Written on the file worker, off the UI thread, from a copy of the
    // report held here: its test cases' file is let go of on this thread.
    // The notices outlive this view, which may be closed meanwhile.
    NoticeQueue& notices = m_holders.noticeQueue;
    // The job captures only a raw pointer; this shared_ptr lives in the coroutine frame, so it
    // keeps the copy alive until the write has been awaited below.
    auto report = std::make_shared<const RunReport>(m_report);
    // Named: g++ 12 destroys a temporary of a co_await expression twice.
    FileWorker::Job job = [written = report.get(), path] {
        writeJUnitFile(*written, path, nullptr);
    };
    QCoro::Task<FileResult> writing = m_holders.fileWorker.written(path, std::move(job));
    const FileResult result = co_await std::move(writing);
    // After the wait only the notice queue is used, never a member of the view.
    if (!result.ok) {
        notices.showError(QStringLiteral("Could not save the run report: ") + result.error);
        co_return false;
    }
    notices.showInfo(QStringLiteral("Run report saved to ") + QDir::toNativeSeparators(path));
    co_return true;
}
