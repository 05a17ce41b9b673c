#pragma once

#include "model/run_report.h"
#include "model/run_script.h"
#include "shared/ecma_regexp.h"
#include "state/run_expect_search.h"

#include <QObject>
#include <QTimer>
#include <functional>
#include <qcoro/qcorotask.h>
#include <unordered_map>
#include <vector>

class DeviceConnection;
class NoticeQueue;
class ResponseLog;
struct Notice;

// A link a run may use: the log's number for its entries, its name (what
// "@link NAME" matches, without regard to case) and its connection.
struct RunLink {
    quint8 number = 0;
    QString name;
    DeviceConnection* connection = nullptr;
};
// The session's links as a run starts; asked once per run.
using RunLinks = std::function<std::vector<RunLink>()>;

// Runs a command file as a check on the session's links: sends each command
// through the connection of its link exactly as Enter does, waits for the
// expected lines among those the response log assembles for that link (so
// with the log's framing and timestamps), pauses and repeats, and keeps a
// report. "@link NAME" switches the link of the steps below it; every name
// is resolved as the run starts, so an unknown one fails the run before
// anything is sent. One run at a time per engine.
//
// Everything happens on the event loop: an expectation waits for the log's
// next change or its time-out, never blocking, and its pattern is matched on
// a worker (RunExpectSearch), so a costly pattern cannot hold up Stop or the
// time-out. A run of synchronous steps yields to the event loop after
// sliceMs. UI thread only.
class RunEngine : public QObject {
    Q_OBJECT
public:
    RunEngine(RunLinks links, const ResponseLog& log, NoticeQueue& notices);
    // One link: `connection`, whose entries are the log's link 0.
    RunEngine(DeviceConnection& connection, const ResponseLog& log, NoticeQueue& notices);
    ~RunEngine() override;

    bool isRunning() const { return m_running; }
    // Starts `script` on the link numbered `defaultLink` until its first
    // @link; false (and nothing happens) while a run is going on.
    bool start(RunScript script, const QString& name, quint8 defaultLink = 0);
    // Ends the run at once; the report says where it stopped.
    void stop();

    // The current or last run.
    const RunReport& report() const { return m_report; }
    // The line being worked on; 0 when idle.
    qint64 currentLine() const { return m_currentLine; }

    static constexpr int sliceMs = 8;
    // At its time-out an expectation still waits this long for the worker
    // to search lines that arrived in time.
    static constexpr int lateSearchMs = 100;

Q_SIGNALS:
    void runningChanged(bool running);
    void currentLineChanged(qint64 lineNo);
    // A step was added to the report.
    void stepFinished(const RunStepResult& step);
    void finished(const RunReport& report);

private:
    enum class Phase { idle, ready, sending, expecting, waiting, yielding };

    void advance();
    // Starts the op at m_pc; returns true when it completed at once.
    bool startOp();
    QCoro::Task<void> sendStep(QString command, quint64 run);
    // Resolves every link the script names; false when the run failed at an
    // unknown one.
    bool resolveLinks(quint8 defaultLink);
    void useLink(size_t index);
    // After a clear of the log, every link's lines are looked at from 0.
    void takeGeneration();
    // What an expectation waits on: the last command of its link, or of
    // the run when its link had none.
    QString lastCommand() const;
    void onCommandSent(DeviceConnection* connection);
    void onSendDone();
    void onLogChanged();
    // Hands the log's lines after m_scanFrom to the search.
    void feedSearch();
    void onMatched(quint64 job, qsizetype index, qint64 timestampUs, const QByteArray& line);
    void onSearchIdle(quint64 job);
    void expectationTimedOut();
    void onTimer();
    void onConnectionChanged(DeviceConnection* connection);
    void onNotice(const Notice& notice);
    // A step of the op at m_pc, labelled with its line and pass.
    RunStepResult stepHere(RunStepResult::Kind kind) const;
    void addStep(RunStepResult step);
    // Ends the run with `step` failed for `outcome`.
    void failStep(RunStepResult step, RunReport::Outcome outcome);
    void finish(RunReport::Outcome outcome);
    void setCurrentLine(qint64 lineNo);
    const RunScript::Op& op() const { return m_script.ops[m_pc]; }
    const EcmaRegExp& expression(size_t pc);

    RunLinks m_allLinks;
    const ResponseLog& m_log;
    NoticeQueue& m_notices;

    RunScript m_script;
    RunReport m_report;
    std::unordered_map<size_t, EcmaRegExp> m_expressions;
    struct Loop {
        size_t begin;
        qint64 remaining;
    };
    std::vector<Loop> m_loops;
    // Per op: how often it ran inside a repeat block.
    std::vector<qint64> m_passes;
    RunExpectSearch m_search;
    // The expectation the search works for; bumped for each one.
    quint64 m_searchJob = 0;
    // The time-out passed while the worker had lines of before it left.
    bool m_overdue = false;
    size_t m_pc = 0;
    bool m_running = false;
    bool m_inAdvance = false;
    Phase m_phase = Phase::idle;
    // Bumped whenever a run starts or ends, so a send still under way from
    // an ended run finds out when it resumes.
    quint64 m_runId = 0;
    QTimer m_timer;
    qint64 m_currentLine = 0;

    // A link of the running script: where its received lines after the last
    // send or match begin in the log, and its last command and when (log
    // timestamp) it was sent.
    struct Used {
        RunLink link;
        qsizetype scanFrom = 0;
        QString lastCommand;
        qint64 sentUs = 0;
        bool sent = false;
    };
    std::vector<Used> m_used;
    // Per op: the index in m_used of a Link op's link.
    std::vector<size_t> m_linkOf;
    // The link the steps go to, an index in m_used.
    size_t m_link = 0;
    std::vector<QMetaObject::Connection> m_linkConnections;
    Used& used() { return m_used[m_link]; }
    DeviceConnection& connection() { return *m_used[m_link].link.connection; }
    // The last command sent on any link, for an expectation on a link that
    // had none.
    QString m_lastCommand;
    qint64 m_sentUs = 0;
    quint64 m_logGeneration = 0;
    bool m_sentThisStep = false;
    bool m_linkUp = false;
    // The last error notice raised during the current step.
    QString m_stepNotice;
};
