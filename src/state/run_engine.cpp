#include "state/run_engine.h"

#include "core/notice_queue.h"
#include "model/response_entries.h"
#include "state/device_connection.h"
#include "state/response_log.h"

#include <QElapsedTimer>
#include <QPointer>
#include <algorithm>

RunEngine::RunEngine(RunLinks links, const ResponseLog& log, NoticeQueue& notices)
    : m_allLinks(std::move(links)), m_log(log), m_notices(notices) {
    m_timer.setSingleShot(true);
    // Time-outs and waits are what the user wrote; a coarse timer may fire
    // up to 5 % early.
    m_timer.setTimerType(Qt::PreciseTimer);
    connect(&m_timer, &QTimer::timeout, this, &RunEngine::onTimer);
    connect(&m_log, &ResponseLog::changed, this, &RunEngine::onLogChanged);
    connect(&m_notices, &NoticeQueue::noticeRaised, this, &RunEngine::onNotice);
    connect(&m_search, &RunExpectSearch::matched, this, &RunEngine::onMatched);
    connect(&m_search, &RunExpectSearch::idle, this, &RunEngine::onSearchIdle);
}

namespace {
std::vector<RunLink> onlyLink(DeviceConnection* connection) {
    std::vector<RunLink> links(1);
    links.front().connection = connection;
    return links;
}
} // namespace

RunEngine::RunEngine(DeviceConnection& connection, const ResponseLog& log, NoticeQueue& notices)
    : RunEngine([c = &connection] { return onlyLink(c); }, log, notices) {
}

RunEngine::~RunEngine() {
    // A send still under way finds the engine gone through its guard.
    m_running = false;
}

bool RunEngine::start(RunScript script, const QString& name, quint8 defaultLink) {
    if (m_running)
        return false;
    m_script = std::move(script);
    m_expressions.clear();
    m_loops.clear();
    m_passes.assign(m_script.ops.size(), 0);
    m_pc = 0;
    m_report = RunReport::begin(name, ResponseEntries::nowUs());
    m_lastCommand.clear();
    m_sentUs = 0;
    m_logGeneration = m_log.fullCollection().generation();
    m_stepNotice.clear();
    m_running = true;
    ++m_runId;
    m_phase = Phase::ready;
    Q_EMIT runningChanged(true);
    if (!resolveLinks(defaultLink))
        return true;
    advance();
    return true;
}

bool RunEngine::resolveLinks(quint8 defaultLink) {
    const std::vector<RunLink> all = m_allLinks ? m_allLinks() : std::vector<RunLink>{};
    m_used.clear();
    m_link = 0;
    m_linkOf.assign(m_script.ops.size(), 0);
    const qsizetype scanFrom = m_log.fullCollection().size();
    const auto use = [&](const RunLink& link) {
        for (size_t i = 0; i < m_used.size(); ++i)
            if (m_used[i].link.number == link.number)
                return i;
        m_used.push_back({link, scanFrom, {}, 0, false});
        return m_used.size() - 1;
    };
    // Refused before anything is sent: half a run on the wrong device is
    // worse than none.
    const auto refuse = [&](qint64 lineNo, const QString& command, const QString& reason) {
        RunStepResult step;
        step.kind = RunStepResult::Kind::send;
        step.lineNo = lineNo;
        step.command = command;
        step.reason = reason;
        failStep(std::move(step), RunReport::Outcome::linkFailed);
        return false;
    };
    const auto defaultIt = std::find_if(all.begin(), all.end(), [&](const RunLink& link) {
        return link.number == defaultLink && link.connection;
    });
    if (defaultIt == all.end())
        return refuse(0, QString(), QStringLiteral("no link number %1").arg(defaultLink));
    use(*defaultIt);
    for (size_t pc = 0; pc < m_script.ops.size(); ++pc) {
        const auto* link = std::get_if<RunScript::Link>(&m_script.ops[pc].what);
        if (!link)
            continue;
        const auto it = std::find_if(all.begin(), all.end(), [&](const RunLink& l) {
            return l.connection && l.name.compare(link->name, Qt::CaseInsensitive) == 0;
        });
        if (it == all.end()) {
            QStringList names;
            for (const RunLink& l : all)
                names << l.name;
            return refuse(m_script.ops[pc].lineNo, QStringLiteral("@link ") + link->name,
                          QStringLiteral("no link named \"%1\" (links: %2)")
                              .arg(link->name, names.join(QStringLiteral(", "))));
        }
        m_linkOf[pc] = use(*it);
    }
    for (const Used& used : m_used) {
        DeviceConnection* c = used.link.connection;
        m_linkConnections.push_back(
            connect(c, &DeviceConnection::commandSent, this, [this, c] { onCommandSent(c); }));
        m_linkConnections.push_back(
            connect(c, &DeviceConnection::changed, this, [this, c] { onConnectionChanged(c); }));
    }
    useLink(0);
    return true;
}

void RunEngine::useLink(size_t index) {
    m_link = index;
    m_linkUp = connection().connectionState() == DeviceConnectionState::connected;
}

void RunEngine::takeGeneration() {
    const ResponseEntries& entries = m_log.fullCollection();
    if (entries.generation() == m_logGeneration)
        return;
    // The log was cleared: everything in it now arrived after the sends.
    m_logGeneration = entries.generation();
    for (Used& used : m_used)
        used.scanFrom = 0;
}

void RunEngine::stop() {
    if (!m_running)
        return;
    // The op under way; a stop while the steps that complete at once loop
    // (an empty repeat block) names the line that loops.
    m_report.failedLine =
        m_currentLine > 0 || m_pc >= m_script.ops.size() ? m_currentLine : op().lineNo;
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
    if (!m_loops.empty())
        ++m_passes[m_pc];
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
        m_overdue = false;
        m_search.begin(++m_searchJob, expression(m_pc), used().link.number);
        m_timer.start(expect->timeoutMs);
        feedSearch();
        return false;
    }
    if (const auto* wait = std::get_if<RunScript::Wait>(&current.what)) {
        setCurrentLine(current.lineNo);
        m_phase = Phase::waiting;
        m_timer.start(wait->ms);
        return false;
    }
    if (std::holds_alternative<RunScript::Link>(current.what)) {
        useLink(m_linkOf[m_pc]);
        ++m_pc;
        return true;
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
    co_await connection().sendCommand(std::move(commands));
    if (!self || !m_running || run != m_runId || m_phase != Phase::sending)
        co_return;
    onSendDone();
}

void RunEngine::onCommandSent(DeviceConnection* sender) {
    if (!m_running || m_phase != Phase::sending || sender != &connection())
        return;
    m_sentThisStep = true;
    // The log records the command before this runs (the root wires it
    // before a run starts); its timestamp is the send time, so latencies and
    // waits are measured on the same clock as the lines.
    takeGeneration();
    const ResponseEntries& entries = m_log.fullCollection();
    const qsizetype n = entries.size();
    m_sentUs = n > entries.first() && entries.isCommand(n - 1) ? entries.entry(n - 1).timestamp
                                                               : ResponseEntries::nowUs();
    used().sentUs = m_sentUs;
    used().scanFrom = n;
}

void RunEngine::onSendDone() {
    const auto& send = std::get<RunScript::Send>(op().what);
    if (!m_sentThisStep) {
        // The connection has raised its notice (no device, could not
        // connect, link gone); that notice is the reason.
        RunStepResult step = stepHere(RunStepResult::Kind::send);
        step.command = send.command;
        step.reason =
            m_stepNotice.isEmpty() ? QStringLiteral("the command could not be sent") : m_stepNotice;
        failStep(std::move(step), RunReport::Outcome::linkFailed);
        return;
    }
    m_linkUp = true;
    m_lastCommand = send.command;
    used().lastCommand = send.command;
    used().sent = true;
    RunStepResult step = stepHere(RunStepResult::Kind::send);
    step.command = send.command;
    step.passed = true;
    addStep(step);
    ++m_pc;
    m_phase = Phase::ready;
    advance();
}

void RunEngine::onLogChanged() {
    if (!m_running || m_phase != Phase::expecting || m_overdue)
        return;
    feedSearch();
}

void RunEngine::feedSearch() {
    takeGeneration();
    const ResponseEntries& entries = m_log.fullCollection();
    const qsizetype n = entries.size();
    // Lines the memory budget dropped before they were looked at are gone.
    const qsizetype from = std::max(used().scanFrom, entries.first());
    if (n <= from)
        return;
    m_search.add(std::make_shared<const ResponseEntries::Reader>(entries.reader()), from, n);
    used().scanFrom = n;
}

void RunEngine::onMatched(quint64 job, qsizetype index, qint64 timestampUs,
                          const QByteArray& line) {
    if (!m_running || m_phase != Phase::expecting || job != m_searchJob)
        return;
    // Later expectations look at the lines after this one.
    const ResponseEntries& entries = m_log.fullCollection();
    if (entries.generation() == m_logGeneration && index < entries.size())
        used().scanFrom = index + 1;
    m_timer.stop();
    RunStepResult step = stepHere(RunStepResult::Kind::expect);
    step.command = lastCommand();
    step.expectation = std::get<RunScript::Expect>(op().what).pattern;
    step.passed = true;
    // From the last send on this link; on a link the run sent nothing to,
    // from the last send on any.
    step.latencyUs = std::max<qint64>(0, timestampUs - (used().sent ? used().sentUs : m_sentUs));
    step.matchedLine = line;
    addStep(std::move(step));
    ++m_pc;
    m_phase = Phase::ready;
    advance();
}

void RunEngine::onSearchIdle(quint64 job) {
    if (m_running && m_phase == Phase::expecting && m_overdue && job == m_searchJob)
        expectationTimedOut();
}

void RunEngine::expectationTimedOut() {
    const auto& expect = std::get<RunScript::Expect>(op().what);
    const qsizetype costly = m_search.costly();
    m_search.cancel();
    RunStepResult step = stepHere(RunStepResult::Kind::expect);
    step.command = lastCommand();
    step.expectation = expect.pattern;
    // A line the engine gave up on might have matched: saying that none did
    // would send the user looking at the device.
    step.reason = costly > 0 ? QStringLiteral("pattern too costly on line %1 (gave up on %2 "
                                              "received lines within %3 ms)")
                                   .arg(op().lineNo)
                                   .arg(costly)
                                   .arg(expect.timeoutMs)
                             : QStringLiteral("no line matched %1 within %2 ms")
                                   .arg(expect.pattern)
                                   .arg(expect.timeoutMs);
    failStep(std::move(step), RunReport::Outcome::expectationFailed);
}

void RunEngine::onTimer() {
    if (!m_running)
        return;
    switch (m_phase) {
    case Phase::expecting: {
        if (m_overdue || m_search.costly() > 0) {
            expectationTimedOut();
            return;
        }
        // Lines that arrived in time still count: the worker gets a moment
        // for those it has not searched yet, and no later ones.
        feedSearch();
        if (m_search.caughtUp()) {
            expectationTimedOut();
            return;
        }
        m_overdue = true;
        m_timer.start(lateSearchMs);
        return;
    }
    case Phase::waiting: {
        RunStepResult step = stepHere(RunStepResult::Kind::wait);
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

void RunEngine::onConnectionChanged(DeviceConnection* sender) {
    // Only the link of the current step can fail it.
    if (!m_running || sender != &connection())
        return;
    const DeviceConnectionState state = sender->connectionState();
    if (state == DeviceConnectionState::connected) {
        m_linkUp = true;
        return;
    }
    if (!m_linkUp || state == DeviceConnectionState::connecting)
        return;
    // The link went away under the run: this step fails with the link's word.
    m_linkUp = false;
    RunStepResult step;
    step.lineNo = m_currentLine;
    if (m_pc < m_script.ops.size()) {
        step = stepHere(RunStepResult::Kind::wait);
        if (const auto* send = std::get_if<RunScript::Send>(&op().what)) {
            step.kind = RunStepResult::Kind::send;
            step.command = send->command;
        } else if (const auto* expect = std::get_if<RunScript::Expect>(&op().what)) {
            step.kind = RunStepResult::Kind::expect;
            step.command = lastCommand();
            step.expectation = expect->pattern;
        }
    }
    step.reason = m_stepNotice.isEmpty() ? QStringLiteral("Device disconnected...") : m_stepNotice;
    failStep(std::move(step), RunReport::Outcome::linkFailed);
}

void RunEngine::onNotice(const Notice& notice) {
    if (m_running && notice.isError)
        m_stepNotice = notice.text;
}

RunStepResult RunEngine::stepHere(RunStepResult::Kind kind) const {
    RunStepResult step;
    step.kind = kind;
    step.lineNo = op().lineNo;
    step.pass = m_passes[m_pc];
    // Named only when the run uses several links, so a one-link report
    // reads as it always did.
    if (m_used.size() > 1)
        step.link = m_used[m_link].link.name;
    return step;
}

QString RunEngine::lastCommand() const {
    return m_used.empty() || !m_used[m_link].sent ? m_lastCommand : m_used[m_link].lastCommand;
}

void RunEngine::addStep(RunStepResult step) {
    step.timestampUs = ResponseEntries::nowUs();
    m_report.add(std::move(step));
    Q_EMIT stepFinished(m_report.steps.back());
}

void RunEngine::failStep(RunStepResult step, RunReport::Outcome outcome) {
    // What the device said last is the first clue to why.
    const ResponseEntries& entries = m_log.fullCollection();
    // (A bounded look back: a log of nothing but commands has none.)
    const qsizetype stopAt = std::max<qsizetype>(0, entries.size() - 10000);
    for (qsizetype i = entries.size() - 1; i >= stopAt && !m_used.empty(); --i) {
        if (entries.isCommand(i) || entries.link(i) != m_used[m_link].link.number)
            continue;
        constexpr qsizetype shown = 4096;
        const QByteArrayView bytes = entries.entry(i).bytes;
        step.lastLine = bytes.first(std::min(shown, bytes.size())).toByteArray();
        step.hasLastLine = true;
        break;
    }
    m_report.failedLine = step.lineNo;
    m_report.reason = step.reason;
    // Set first: it decides whether the step is a failure or an error.
    m_report.outcome = outcome;
    addStep(std::move(step));
    finish(outcome);
}

void RunEngine::finish(RunReport::Outcome outcome) {
    m_running = false;
    ++m_runId;
    m_phase = Phase::idle;
    m_overdue = false;
    m_search.cancel();
    m_timer.stop();
    m_loops.clear();
    for (const QMetaObject::Connection& c : m_linkConnections)
        disconnect(c);
    m_linkConnections.clear();
    m_report.end(outcome, ResponseEntries::nowUs());
    setCurrentLine(0);
    Q_EMIT finished(m_report);
    Q_EMIT runningChanged(false);
}
