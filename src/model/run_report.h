#pragma once

#include <QByteArray>
#include <QString>
#include <deque>
#include <functional>
#include <memory>

// What one step of a run did: a command sent, an expectation or a wait.
struct RunStepResult {
    enum class Kind { send, expect, wait };
    Kind kind = Kind::send;
    qint64 lineNo = 0;
    // Which time this line ran inside a repeat block, from 1; 0 outside one.
    qint64 pass = 0;
    // The command sent; for an expectation, the command it waited on.
    QString command;
    // The pattern of an expectation; empty otherwise.
    QString expectation;
    bool passed = false;
    // Send to matching line, from the log's timestamps; -1 when none.
    qint64 latencyUs = -1;
    // The received line that matched.
    QByteArray matchedLine;
    // Why the step failed; empty when it passed.
    QString reason;
    // For a failed step: the last line received on the link by then, if any.
    QByteArray lastLine;
    bool hasLastLine = false;
    // When the step ended, microseconds since the epoch.
    qint64 timestampUs = 0;
    // The name of the step's link when the run used several; empty otherwise.
    QString link;

    // "7", or "7 #2" for the second pass through a repeat block, followed by
    // " [PLC]" when the step names its link.
    QString lineLabel() const;
};

// The JUnit test cases of a run, written to a temporary file as the steps
// finish, so a run of any length holds only counts in memory.
class JUnitCases {
public:
    JUnitCases();
    ~JUnitCases();
    JUnitCases(const JUnitCases&) = delete;
    JUnitCases& operator=(const JUnitCases&) = delete;

    // Adds one test case; `error` makes a failed step an <error> (the link
    // or a stop) rather than a <failure>.
    void add(const RunStepResult& step, const QString& suite, bool error);
    qint64 tests() const { return m_tests; }
    qint64 failures() const { return m_failures; }
    qint64 errors() const { return m_errors; }
    // Hands the cases written so far to `sink` in pieces. Throws
    // std::runtime_error when the temporary file could not be written.
    void copyTo(const std::function<void(const char*, qsizetype)>& sink) const;

private:
    struct State;
    std::unique_ptr<State> m_state;
    qint64 m_tests = 0;
    qint64 m_failures = 0;
    qint64 m_errors = 0;
};

struct RunReport {
    enum class Outcome {
        running,
        passed,
        // An expectation was not met in time.
        expectationFailed,
        // The link could not be opened, refused a command or was lost.
        linkFailed,
        stopped,
    };
    // The file's name, for the notice and the JUnit suite.
    QString name;
    Outcome outcome = Outcome::running;
    // The line where the run ended early (0: before any step), and why.
    qint64 failedLine = 0;
    QString reason;
    qint64 startedUs = 0;
    qint64 finishedUs = 0;
    // The last keptSteps steps, oldest first; every step of a shorter run.
    std::deque<RunStepResult> steps;
    // Every step that ran, and the expectations among them.
    qint64 stepCount = 0;
    qint64 expectations = 0;
    // The JUnit test cases so far; shared by copies of the report.
    std::shared_ptr<JUnitCases> cases;

    // Enough rows for any failure to be seen in context, and bounded.
    static constexpr size_t keptSteps = 10000;

    // A fresh report whose test cases go to a new temporary file.
    static RunReport begin(const QString& name, qint64 startedUs);
    // Counts `step`, keeps it among the last steps and writes its test case.
    // A failed step is added after the outcome is set.
    void add(RunStepResult step);
    // Ends the report; a stop adds an error test case at its line.
    void end(Outcome how, qint64 finishedUs);

    bool passed() const { return outcome == Outcome::passed; }
    qsizetype expectationCount() const { return qsizetype(expectations); }
    // Steps that ran but are no longer kept.
    qint64 droppedSteps() const { return stepCount - qint64(steps.size()); }
    // "Run passed: 24 steps" / "Run failed at line 7: no line matched ^OK
    // within 1000 ms" / "Run stopped at line 7" / "Run stopped before the
    // first step".
    QString summary() const;
    // JUnit XML: one test case per expectation that ran, a failed one with a
    // <failure> giving the reason; a send or wait that failed on the link and
    // a stop are test cases with an <error>. Streamed to `sink` in pieces;
    // throws std::runtime_error when the cases could not be kept.
    void writeJUnit(const std::function<void(const char*, qsizetype)>& sink) const;
    // The same in one piece, for small reports.
    QByteArray toJUnitXml() const;
};

// "12.345 ms" for a latency in microseconds.
QString formatLatency(qint64 latencyUs);
