#pragma once

#include "model/run_report.h"

#include <QWidget>
#include <qcoro/qcorotask.h>

class AppContext;
class QLabel;
class QPushButton;
class QTableView;

// The report of a finished run: its summary, one row per step (line,
// command, expectation, result, latency, matching line), and a button that
// saves it as JUnit XML. Shown in the window's dialog frame.
class RunReportView : public QWidget {
    Q_OBJECT
public:
    RunReportView(AppContext& registry, RunReport report, QWidget* parent = nullptr);

    QTableView* table() const { return m_table; }
    QPushButton* saveButton() const { return m_save; }
    const RunReport& report() const { return m_report; }

    // Asks for a file name and writes the JUnit XML there; false when
    // cancelled or the write failed (noticed).
    QCoro::Task<bool> saveJUnit();

private:
    AppContext& m_registry;
    RunReport m_report;
    QLabel* m_summary = nullptr;
    QTableView* m_table = nullptr;
    QPushButton* m_save = nullptr;
};
