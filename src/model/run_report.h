#pragma once

#include <QByteArray>
#include <QString>
#include <vector>

// What one run of a command file did, step by step: every command sent,
// every expectation and every wait, in the order they ran.
struct RunStepResult {
    enum class Kind { send, expect, wait };
    Kind kind = Kind::send;
    qint64 lineNo = 0;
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
    // When the step ended, microseconds since the epoch.
    qint64 timestampUs = 0;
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
    // The line where the run ended early, and why.
    qint64 failedLine = 0;
    QString reason;
    qint64 startedUs = 0;
    qint64 finishedUs = 0;
    std::vector<RunStepResult> steps;

    bool passed() const { return outcome == Outcome::passed; }
    qsizetype expectationCount() const;
    // "Run passed: 24 steps" / "Run failed at line 7: no line matched ^OK
    // within 1000 ms" / "Run stopped at line 7".
    QString summary() const;
    // JUnit XML: one test case per expectation that ran, a failed one with a
    // <failure> giving the reason; a send or wait that failed on the link is
    // a test case with an <error>.
    QByteArray toJUnitXml() const;
};

// "12.345 ms" for a latency in microseconds.
QString formatLatency(qint64 latencyUs);
