/*
 * Collects the results of a run and writes them as JUnit XML. RunReport::add counts every step and
 * keeps the most recent ones in a bounded deque. Expectations and failed steps are also passed to
 * JUnitCases, which writes each as a testcase element into a temporary file as it arrives.
 * writeJUnit then streams the file out to a sink: first a head holding the final counts, then the
 * cases copied from the file, then a fixed tail. end() must come before writeJUnit, because a stop
 * adds one last error case and the elapsed time is taken from the finish time.
 */
#include "model/run_report.h"

#include "shared/byte_text.h"

#include <QDateTime>
#include <QDir>
#include <QTemporaryFile>
#include <QXmlStreamWriter>
#include <stdexcept>

QString RunStepResult::lineLabel() const {
    QString label =
        pass > 0 ? QStringLiteral("%1 #%2").arg(lineNo).arg(pass) : QString::number(lineNo);
    if (!link.isEmpty())
        label += QStringLiteral(" [%1]").arg(link);
    return label;
}

QString formatLatency(qint64 latencyUs) {
    // 12345 microseconds gives "12.345 ms".
    return QStringLiteral("%1 ms").arg(double(latencyUs) / 1000.0, 0, 'f', 3);
}

namespace {
// XML 1.0 has no place for most control characters; a device may send any.
QString xmlSafe(QString text) {
    // Every control character other than tab, LF and CR is replaced by U+FFFD.
    for (QChar& c : text)
        if (c.unicode() < 0x20 && c != u'\t' && c != u'\n' && c != u'\r')
            c = QChar(0xFFFD);
    return text;
}

QString suiteNameOf(const QString& name) {
    // An empty name becomes the suite "run".
    return xmlSafe(name.isEmpty() ? QStringLiteral("run") : name);
}
} // namespace

struct JUnitCases::State {
    // The writer and its file live in the same State, so the writer's device outlives it.
    QTemporaryFile file;
    QXmlStreamWriter xml;
    bool opened = false;
};

JUnitCases::JUnitCases() : m_state(std::make_unique<State>()) {
    m_state->file.setFileTemplate(QDir::tempPath() + QStringLiteral("/ostrilo2-run-XXXXXX.xml"));
    // If the file cannot be opened, add still counts each case but writes none, and copyTo later
    // throws.
    m_state->opened = m_state->file.open();
    if (m_state->opened)
        m_state->xml.setDevice(&m_state->file);
    m_state->xml.setAutoFormatting(true);
}

JUnitCases::~JUnitCases() = default;

void JUnitCases::add(const RunStepResult& step, const QString& suite, bool error) {
    const bool expect = step.kind == RunStepResult::Kind::expect;
    ++m_tests;
    if (!step.passed)
        ++(error ? m_errors : m_failures);
    if (!m_state->opened)
        return;
    QXmlStreamWriter& xml = m_state->xml;
    xml.writeStartElement(QStringLiteral("testcase"));
    const QString what =
        expect ? QStringLiteral("%1 -> %2").arg(step.command, step.expectation) : step.command;
    // Each pass through a repeat block is a case of its own name.
    const QString name =
        step.lineNo > 0 ? QStringLiteral("line %1").arg(step.lineLabel()) : QStringLiteral("run");
    xml.writeAttribute(QStringLiteral("name"),
                       xmlSafe(what.isEmpty() ? name : QStringLiteral("%1: %2").arg(name, what)));
    xml.writeAttribute(QStringLiteral("classname"), suite);
    xml.writeAttribute(
        QStringLiteral("time"),
        QString::number(step.latencyUs >= 0 ? double(step.latencyUs) / 1e6 : 0.0, 'f', 6));
    if (!step.passed) {
        // RunReport::end gives a stop the summary as its reason, and that summary starts with "Run
        // stopped".
        const bool stopped = step.reason.startsWith(QLatin1String("Run stopped"));
        xml.writeStartElement(error ? QStringLiteral("error") : QStringLiteral("failure"));
        xml.writeAttribute(QStringLiteral("message"), xmlSafe(step.reason));
        // A failure always has the type "expectation"; an error has the type "stopped" or "link".
        xml.writeAttribute(QStringLiteral("type"), !error    ? QStringLiteral("expectation")
                                                   : stopped ? QStringLiteral("stopped")
                                                             : QStringLiteral("link"));
        QString text = step.lineNo > 0
                           ? QStringLiteral("line %1: %2").arg(step.lineLabel(), step.reason)
                           : step.reason;
        if (step.hasLastLine)
            text += QStringLiteral("\nlast line received: ") + toAscii(step.lastLine);
        xml.writeCharacters(xmlSafe(text));
        xml.writeEndElement();
    } else if (!step.matchedLine.isEmpty()) {
        // A passed case records the line it matched; a passed case with no matched line has an
        // empty body.
        xml.writeTextElement(QStringLiteral("system-out"), xmlSafe(toAscii(step.matchedLine)));
    }
    xml.writeEndElement();
}

void JUnitCases::copyTo(const std::function<void(const char*, qsizetype)>& sink) const {
    QTemporaryFile& file = m_state->file;
    if (!m_state->opened)
        throw std::runtime_error("cannot keep the test cases: " + file.errorString().toStdString());
    if (m_state->xml.hasError() || !file.flush())
        throw std::runtime_error("cannot keep the test cases: " + file.errorString().toStdString());
    // The write position marks how much has been written; a second handle reads the file up to it,
    // in 64 KiB pieces, without moving the writer.
    const qint64 end = file.pos();
    QFile reader(file.fileName());
    if (!reader.open(QIODevice::ReadOnly))
        throw std::runtime_error("cannot read the test cases: " +
                                 reader.errorString().toStdString());
    QByteArray buffer(64 * 1024, Qt::Uninitialized);
    for (qint64 done = 0; done < end;) {
        const qint64 n = reader.read(buffer.data(), std::min<qint64>(buffer.size(), end - done));
        // A short or failed read throws, which also keeps the loop from spinning when the file
        // holds less than `end`.
        if (n <= 0)
            throw std::runtime_error("cannot read the test cases: " +
                                     reader.errorString().toStdString());
        sink(buffer.constData(), qsizetype(n));
        done += n;
    }
}

RunReport RunReport::begin(const QString& name, qint64 startedUs) {
    RunReport report;
    report.name = name;
    report.startedUs = startedUs;
    report.cases = std::make_shared<JUnitCases>();
    return report;
}

void RunReport::add(RunStepResult step) {
    ++stepCount;
    expectations += step.kind == RunStepResult::Kind::expect ? 1 : 0;
    // A send or wait that passes is counted in stepCount but gets no test case.
    const bool isCase = step.kind == RunStepResult::Kind::expect || !step.passed;
    if (isCase && cases) {
        // A failed expectation is an error only when the outcome was already set to linkFailed
        // before the step was added; otherwise it is a failure.
        const bool error = !step.passed && (step.kind != RunStepResult::Kind::expect ||
                                            outcome == Outcome::linkFailed);
        cases->add(step, suiteNameOf(name), error);
    }
    steps.push_back(std::move(step));
    // Only the newest keptSteps steps stay; droppedSteps() counts the rest.
    while (steps.size() > keptSteps)
        steps.pop_front();
}

void RunReport::end(Outcome how, qint64 finished) {
    outcome = how;
    finishedUs = finished;
    if (how == Outcome::stopped) {
        // A stopped run did not pass: a build server must not count it green.
        reason = summary();
        if (cases) {
            RunStepResult stop;
            // failedLine keeps whatever it held before end; with 0 the case is named "run stopped
            // before the first step".
            stop.lineNo = failedLine;
            stop.command = failedLine > 0 ? QStringLiteral("run stopped at line %1").arg(failedLine)
                                          : QStringLiteral("run stopped before the first step");
            stop.reason = reason;
            cases->add(stop, suiteNameOf(name), true);
        }
    }
}

QString RunReport::summary() const {
    switch (outcome) {
    case Outcome::running:
        return QStringLiteral("Run in progress");
    case Outcome::passed:
        return QStringLiteral("Run passed: %1 steps").arg(stepCount);
    case Outcome::expectationFailed:
    case Outcome::linkFailed:
        // Both failure outcomes use failedLine and reason, which are set by the caller.
        return QStringLiteral("Run failed at line %1: %2").arg(failedLine).arg(reason);
    case Outcome::stopped:
        return failedLine > 0 ? QStringLiteral("Run stopped at line %1").arg(failedLine)
                              : QStringLiteral("Run stopped before the first step");
    }
    return {};
}

void RunReport::writeJUnit(const std::function<void(const char*, qsizetype)>& sink) const {
    const QString suiteName = suiteNameOf(name);
    const QString seconds =
        QString::number(double(std::max<qint64>(0, finishedUs - startedUs)) / 1e6, 'f', 6);
    const QString stamp = QDateTime::fromMSecsSinceEpoch(startedUs / 1000, Qt::UTC)
                              .toString(Qt::ISODate)
                              .chopped(1); // the schema's timestamp has no zone
    // The counts come from the cases, not from stepCount: only expectations, failed steps and a
    // stop are counted.
    const QString tests = QString::number(cases ? cases->tests() : 0);
    const QString failures = QString::number(cases ? cases->failures() : 0);
    const QString errors = QString::number(cases ? cases->errors() : 0);

    // The counts lead the file, the cases follow from their temporary file.
    QByteArray head;
    {
        // The head leaves both testsuites and testsuite open, so the cases streamed after it fall
        // inside them.
        QXmlStreamWriter xml(&head);
        xml.setAutoFormatting(true);
        xml.writeStartDocument();
        xml.writeStartElement(QStringLiteral("testsuites"));
        xml.writeAttribute(QStringLiteral("name"), suiteName);
        xml.writeAttribute(QStringLiteral("tests"), tests);
        xml.writeAttribute(QStringLiteral("failures"), failures);
        xml.writeAttribute(QStringLiteral("errors"), errors);
        xml.writeAttribute(QStringLiteral("time"), seconds);
        xml.writeStartElement(QStringLiteral("testsuite"));
        xml.writeAttribute(QStringLiteral("name"), suiteName);
        xml.writeAttribute(QStringLiteral("tests"), tests);
        xml.writeAttribute(QStringLiteral("failures"), failures);
        xml.writeAttribute(QStringLiteral("errors"), errors);
        xml.writeAttribute(QStringLiteral("skipped"), QStringLiteral("0"));
        xml.writeAttribute(QStringLiteral("time"), seconds);
        xml.writeAttribute(QStringLiteral("timestamp"), stamp);
        xml.writeAttribute(QStringLiteral("hostname"), QStringLiteral("localhost"));
        // Closes the start tag without ending the element.
        xml.writeCharacters(QString());
    }
    sink(head.constData(), head.size());
    if (cases)
        cases->copyTo(sink);
    // The tail closes exactly the two elements left open by the head.
    static const QByteArray tail = QByteArrayLiteral("\n  </testsuite>\n</testsuites>\n");
    sink(tail.constData(), tail.size());
}

QByteArray RunReport::toJUnitXml() const {
    QByteArray out;
    // The whole document is gathered in memory, which is why this form is kept for small reports.
    writeJUnit([&out](const char* data, qsizetype size) { out.append(data, size); });
    return out;
}
