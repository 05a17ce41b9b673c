#include "state/run_engine.h"

#include "core/notice_queue.h"
#include "model/response_entries.h"
#include "state/device_connection.h"
#include "state/response_log.h"

#include <QElapsedTimer>
#include <QPointer>
#include <algorithm>

RunEngine::RunEngine(DeviceConnection& connection, const ResponseLog& log, NoticeQueue& notices)
    : m_connection(connection), m_log(log), m_notices(notices) {
    m_timer.setSingleShot(true);
    // Time-outs and waits are what the user wrote; a coarse timer may fire
    // up to 5 % early.
    m_timer.setTimerType(Qt::PreciseTimer);
    connect(&m_timer, &QTimer::timeout, this, &RunEngine::onTimer);
    connect(&m_connection, &DeviceConnection::commandSent, this, &RunEngine::onCommandSent);
    connect(&m_connection, &DeviceConnection::changed, this, &RunEngine::onConnectionChanged);
    connect(&m_log, &ResponseLog::changed, this, &RunEngine::onLogChanged);
    connect(&m_notices, &NoticeQueue::noticeRaised, this, &RunEngine::onNotice);
}

RunEngine::~RunEngine() {
    // A send still under way finds the engine gone through its guard.
    m_running = false;
}

bool RunEngine::start(RunScript script, const QString& name) {
    if (m_running)
        return false;
    m_script = std::move(script);
    m_expressions.clear();
    m_loops.clear();
    m_pc = 0;
    m_report = RunReport{};
    m_report.name = name;
    m_report.startedUs = ResponseEntries::nowUs();
    m_lastCommand.clear();
    m_sentUs = 0;
    m_scanFrom = m_log.fullCollection().size();
    m_logGeneration = m_log.fullCollection().generation();
    m_linkUp = m_connection.connectionState() == DeviceConnectionState::connected;
    m_stepNotice.clear();
    m_running = true;
    ++m_runId;
    m_phase = Phase::ready;
    Q_EMIT runningChanged(true);
    advance();
    return true;
}

void RunEngine::stop() {
    if (!m_running)
        return;
    m_report.failedLine = m_currentLine;
    finish(RunReport::Outcome::stopped);
}

void RunEngine::setCurrentLine(qint64 lineNo) {
    if (lineNo == m_currentLine)
        return;
    m_currentLine = lineNo;
    Q_EMIT currentLineChanged(lineNo);
}

const EcmaRegExp& RunEngine::expression(size_t pc) {
    auto it = m_expressions.find(pc);
    if (it == m_expressions.end())
        it =
            m_expressions
                .emplace(pc, EcmaRegExp(std::get<RunScript::Expect>(m_script.ops[pc].what).pattern))
                .first;
    return it->second;
}

void RunEngine::advance() {
    // Steps that complete at once run in a loop, not by recursion, so a long
    // repeat block cannot exhaust the stack; the loop yields after a slice.
    if (m_inAdvance)
        return;
    m_inAdvance = true;
    QElapsedTimer slice;
    slice.start();
    const quint64 run = m_runId;
    while (m_running && run == m_runId && m_phase == Phase::ready) {
        if (m_pc >= m_script.ops.size()) {
            finish(RunReport::Outcome::passed);
            break;
        }
        if (slice.elapsed() >= sliceMs) {
            m_phase = Phase::yielding;
            m_timer.start(0);
            break;
        }
        startOp();
    }
    m_inAdvance = false;
}

bool RunEngine::startOp() {
    const RunScript::Op& current = op();
    m_stepNotice.clear();
    if (const auto* send = std::get_if<RunScript::Send>(&current.what)) {
        setCurrentLine(current.lineNo);
        m_phase = Phase::sending;
        m_sentThisStep = false;
        [[maybe_unused]] auto task = sendStep(send->command, m_runId);
        return m_phase == Phase::ready;
    }
    if (const auto* expect = std::get_if<RunScript::Expect>(&current.what)) {
        setCurrentLine(current.lineNo);
        m_phase = Phase::expecting;
        if (scanForMatch())
            return true;
        m_timer.start(expect->timeoutMs);
        return false;
    }
    if (const auto* wait = std::get_if<RunScript::Wait>(&current.what)) {
        setCurrentLine(current.lineNo);
        m_phase = Phase::waiting;
        m_timer.start(wait->ms);
        return false;
    }
    if (const auto* repeat = std::get_if<RunScript::Repeat>(&current.what)) {
        if (repeat->count == 0) {
            m_pc = repeat->end + 1;
        } else {
            m_loops.push_back({m_pc, repeat->count});
            ++m_pc;
        }
        return true;
    }
    // End of a repeat block.
    Loop& loop = m_loops.back();
    if (--loop.remaining > 0) {
        m_pc = loop.begin + 1;
    } else {
        m_loops.pop_back();
        ++m_pc;
    }
    return true;
}

QCoro::Task<void> RunEngine::sendStep(QString command, quint64 run) {
    QPointer<RunEngine> self(this);
    // The very path Enter takes: connects if needed, strips "\#" escapes,
    // adds the transmit line ending, logs the command.
    QStringList commands{std::move(command)};
    co_await m_connection.sendCommand(std::move(commands));
    if (!self || !m_running || run != m_runId || m_phase != Phase::sending)
        co_return;
    onSendDone();
}

void RunEngine::onCommandSent() {
    if (!m_running || m_phase != Phase::sending)
        return;
    m_sentThisStep = true;
    // The log records the command before this runs (AppRoot wires it
    // first); its timestamp is the send time, so latencies and waits are
    // measured on the same clock as the lines.
    const ResponseEntries& entries = m_log.fullCollection();
    const qsizetype n = entries.size();
    m_sentUs = n > entries.first() && entries.isCommand(n - 1) ? entries.entry(n - 1).timestamp
                                                               : ResponseEntries::nowUs();
    m_scanFrom = n;
    m_logGeneration = entries.generation();
}

void RunEngine::onSendDone() {
    const auto& send = std::get<RunScript::Send>(op().what);
    if (!m_sentThisStep) {
        // The connection has raised its notice (no device, could not
        // connect, link gone); that notice is the reason.
        m_report.failedLine = op().lineNo;
        RunStepResult step;
        step.kind = RunStepResult::Kind::send;
        step.lineNo = op().lineNo;
        step.command = send.command;
        step.reason =
            m_stepNotice.isEmpty() ? QStringLiteral("the command could not be sent") : m_stepNotice;
        addStep(step);
        fail(RunReport::Outcome::linkFailed, step.reason);
        return;
    }
    m_linkUp = true;
    m_lastCommand = send.command;
    RunStepResult step;
    step.kind = RunStepResult::Kind::send;
    step.lineNo = op().lineNo;
    step.command = send.command;
    step.passed = true;
    addStep(step);
    ++m_pc;
    m_phase = Phase::ready;
    advance();
}

void RunEngine::onLogChanged() {
    if (!m_running || m_phase != Phase::expecting)
        return;
    if (scanForMatch())
        advance();
}

bool RunEngine::scanForMatch() {
    const ResponseEntries& entries = m_log.fullCollection();
    if (entries.generation() != m_logGeneration) {
        // The log was cleared: everything in it now arrived after the send.
        m_logGeneration = entries.generation();
        m_scanFrom = 0;
    }
    const EcmaRegExp& regExp = expression(m_pc);
    const qsizetype n = entries.size();
    // Lines the memory budget dropped before they were looked at are gone.
    for (qsizetype i = std::max(m_scanFrom, entries.first()); i < n; ++i) {
        if (entries.isCommand(i))
            continue;
        const ResponseEntries::Entry line = entries.entry(i);
        if (!regExp.searchLatin1(line.bytes))
            continue;
        m_scanFrom = i + 1;
        m_timer.stop();
        RunStepResult step;
        step.kind = RunStepResult::Kind::expect;
        step.lineNo = op().lineNo;
        step.command = m_lastCommand;
        step.expectation = regExp.pattern();
        step.passed = true;
        step.latencyUs = std::max<qint64>(0, line.timestamp - m_sentUs);
        step.matchedLine = line.bytes.toByteArray();
        addStep(step);
        ++m_pc;
        m_phase = Phase::ready;
        return true;
    }
    m_scanFrom = n;
    return false;
}

void RunEngine::onTimer() {
    if (!m_running)
        return;
    switch (m_phase) {
    case Phase::expecting: {
        // Lines the log closed in this very turn still count.
        if (scanForMatch()) {
            advance();
            return;
        }
        const auto& expect = std::get<RunScript::Expect>(op().what);
        RunStepResult step;
        step.kind = RunStepResult::Kind::expect;
        step.lineNo = op().lineNo;
        step.command = m_lastCommand;
        step.expectation = expect.pattern;
        step.reason = QStringLiteral("no line matched %1 within %2 ms")
                          .arg(expect.pattern)
                          .arg(expect.timeoutMs);
        m_report.failedLine = step.lineNo;
        addStep(step);
        fail(RunReport::Outcome::expectationFailed, step.reason);
        return;
    }
    case Phase::waiting: {
        RunStepResult step;
        step.kind = RunStepResult::Kind::wait;
        step.lineNo = op().lineNo;
        step.command = QStringLiteral("@wait %1").arg(std::get<RunScript::Wait>(op().what).ms);
        step.passed = true;
        addStep(step);
        ++m_pc;
        m_phase = Phase::ready;
        advance();
        return;
    }
    case Phase::yielding:
        m_phase = Phase::ready;
        advance();
        return;
    case Phase::idle:
    case Phase::ready:
    case Phase::sending:
        return;
    }
}

void RunEngine::onConnectionChanged() {
    if (!m_running)
        return;
    const DeviceConnectionState state = m_connection.connectionState();
    if (state == DeviceConnectionState::connected) {
        m_linkUp = true;
        return;
    }
    if (!m_linkUp || state == DeviceConnectionState::connecting)
        return;
    // The link went away under the run: this step fails with the link's word.
    m_linkUp = false;
    const qint64 lineNo = m_pc < m_script.ops.size() ? op().lineNo : m_currentLine;
    RunStepResult step;
    step.lineNo = lineNo;
    if (m_pc < m_script.ops.size()) {
        if (const auto* send = std::get_if<RunScript::Send>(&op().what)) {
            step.kind = RunStepResult::Kind::send;
            step.command = send->command;
        } else if (const auto* expect = std::get_if<RunScript::Expect>(&op().what)) {
            step.kind = RunStepResult::Kind::expect;
            step.command = m_lastCommand;
            step.expectation = expect->pattern;
        } else {
            step.kind = RunStepResult::Kind::wait;
        }
    }
    step.reason = m_stepNotice.isEmpty() ? QStringLiteral("Device disconnected...") : m_stepNotice;
    m_report.failedLine = lineNo;
    addStep(step);
    fail(RunReport::Outcome::linkFailed, step.reason);
}

void RunEngine::onNotice(const Notice& notice) {
    if (m_running && notice.isError)
        m_stepNotice = notice.text;
}

void RunEngine::addStep(RunStepResult step) {
    step.timestampUs = ResponseEntries::nowUs();
    m_report.steps.push_back(std::move(step));
    Q_EMIT stepFinished(m_report.steps.back());
}

void RunEngine::fail(RunReport::Outcome outcome, const QString& reason) {
    m_report.reason = reason;
    finish(outcome);
}

void RunEngine::finish(RunReport::Outcome outcome) {
    m_running = false;
    ++m_runId;
    m_phase = Phase::idle;
    m_timer.stop();
    m_loops.clear();
    m_report.outcome = outcome;
    m_report.finishedUs = ResponseEntries::nowUs();
    setCurrentLine(0);
    Q_EMIT finished(m_report);
    Q_EMIT runningChanged(false);
}
