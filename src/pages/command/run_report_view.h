#pragma once

#include "model/run_report.h"

#include <QWidget>
#include <qcoro/qcorotask.h>

class FileWorker;
class NoticeQueue;
class Platform;
class QLabel;
class QPushButton;
class QTableView;

// The report of a finished or stopped run: its summary, one row per step
// kept (line, command, expectation, result, latency, the matching line or,
// for a failure, the last line received), and a button that saves it as
// JUnit XML. Shown in the window's dialog frame; a click on a row asks for
// its line in the editor.
class RunReportView : public QWidget {
    Q_OBJECT
public:
    // The holders it uses.
    struct Holders {
        NoticeQueue& noticeQueue;
        Platform& platform;
        FileWorker& fileWorker;
        // Picked by name from a larger set (the root's, a parent screen's).
        template <typename All> static Holders from(const All& all) {
            return {all.noticeQueue, all.platform, all.fileWorker};
        }
    };

    RunReportView(Holders holders, RunReport report, QWidget* parent = nullptr);

    QTableView* table() const { return m_table; }
    QPushButton* saveButton() const { return m_save; }
    const RunReport& report() const { return m_report; }

    // Asks for a file name and writes the JUnit XML there; false when
    // cancelled or the write failed (noticed).
    QCoro::Task<bool> saveJUnit();

Q_SIGNALS:
    // A row was clicked: the file line of its step.
    void lineClicked(qint64 lineNo);

private:
    Holders m_holders;
    RunReport m_report;
    QLabel* m_summary = nullptr;
    QTableView* m_table = nullptr;
    QPushButton* m_save = nullptr;
};
