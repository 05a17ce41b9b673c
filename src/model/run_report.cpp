#include "model/run_report.h"

#include "shared/byte_text.h"

#include <QDateTime>
#include <QXmlStreamWriter>

qsizetype RunReport::expectationCount() const {
    qsizetype n = 0;
    for (const RunStepResult& step : steps)
        n += step.kind == RunStepResult::Kind::expect ? 1 : 0;
    return n;
}

QString RunReport::summary() const {
    switch (outcome) {
    case Outcome::running:
        return QStringLiteral("Run in progress");
    case Outcome::passed:
        return QStringLiteral("Run passed: %1 steps").arg(steps.size());
    case Outcome::expectationFailed:
    case Outcome::linkFailed:
        return QStringLiteral("Run failed at line %1: %2").arg(failedLine).arg(reason);
    case Outcome::stopped:
        return QStringLiteral("Run stopped at line %1").arg(failedLine);
    }
    return {};
}

QString formatLatency(qint64 latencyUs) {
    return QStringLiteral("%1 ms").arg(double(latencyUs) / 1000.0, 0, 'f', 3);
}

namespace {
// XML 1.0 has no place for most control characters; a device may send any.
QString xmlSafe(QString text) {
    for (QChar& c : text)
        if (c.unicode() < 0x20 && c != u'\t' && c != u'\n' && c != u'\r')
            c = QChar(0xFFFD);
    return text;
}
} // namespace

QByteArray RunReport::toJUnitXml() const {
    QByteArray out;
    QXmlStreamWriter xml(&out);
    xml.setAutoFormatting(true);
    xml.writeStartDocument();

    int tests = 0;
    int failures = 0;
    int errors = 0;
    for (const RunStepResult& step : steps) {
        const bool isCase = step.kind == RunStepResult::Kind::expect || !step.passed;
        tests += isCase ? 1 : 0;
        if (!step.passed)
            (step.kind == RunStepResult::Kind::expect && outcome != Outcome::linkFailed ? failures
                                                                                        : errors) +=
                1;
    }
    const QString suiteName = xmlSafe(name.isEmpty() ? QStringLiteral("run") : name);
    const QString seconds =
        QString::number(double(std::max<qint64>(0, finishedUs - startedUs)) / 1e6, 'f', 6);
    const QString stamp = QDateTime::fromMSecsSinceEpoch(startedUs / 1000, Qt::UTC)
                              .toString(Qt::ISODate)
                              .chopped(1); // the schema's timestamp has no zone

    xml.writeStartElement(QStringLiteral("testsuites"));
    xml.writeAttribute(QStringLiteral("name"), suiteName);
    xml.writeAttribute(QStringLiteral("tests"), QString::number(tests));
    xml.writeAttribute(QStringLiteral("failures"), QString::number(failures));
    xml.writeAttribute(QStringLiteral("errors"), QString::number(errors));
    xml.writeAttribute(QStringLiteral("time"), seconds);

    xml.writeStartElement(QStringLiteral("testsuite"));
    xml.writeAttribute(QStringLiteral("name"), suiteName);
    xml.writeAttribute(QStringLiteral("tests"), QString::number(tests));
    xml.writeAttribute(QStringLiteral("failures"), QString::number(failures));
    xml.writeAttribute(QStringLiteral("errors"), QString::number(errors));
    xml.writeAttribute(QStringLiteral("skipped"), QStringLiteral("0"));
    xml.writeAttribute(QStringLiteral("time"), seconds);
    xml.writeAttribute(QStringLiteral("timestamp"), stamp);
    xml.writeAttribute(QStringLiteral("hostname"), QStringLiteral("localhost"));

    for (const RunStepResult& step : steps) {
        const bool expect = step.kind == RunStepResult::Kind::expect;
        if (!expect && step.passed)
            continue;
        xml.writeStartElement(QStringLiteral("testcase"));
        const QString what =
            expect ? QStringLiteral("%1 -> %2").arg(step.command, step.expectation) : step.command;
        xml.writeAttribute(QStringLiteral("name"),
                           xmlSafe(QStringLiteral("line %1: %2").arg(step.lineNo).arg(what)));
        xml.writeAttribute(QStringLiteral("classname"), suiteName);
        xml.writeAttribute(
            QStringLiteral("time"),
            QString::number(step.latencyUs >= 0 ? double(step.latencyUs) / 1e6 : 0.0, 'f', 6));
        if (!step.passed) {
            const bool failure = expect && outcome != Outcome::linkFailed;
            xml.writeStartElement(failure ? QStringLiteral("failure") : QStringLiteral("error"));
            xml.writeAttribute(QStringLiteral("message"), xmlSafe(step.reason));
            xml.writeAttribute(QStringLiteral("type"),
                               failure ? QStringLiteral("expectation") : QStringLiteral("link"));
            xml.writeCharacters(
                xmlSafe(QStringLiteral("line %1: %2").arg(step.lineNo).arg(step.reason)));
            xml.writeEndElement();
        } else if (!step.matchedLine.isEmpty()) {
            xml.writeTextElement(QStringLiteral("system-out"), xmlSafe(toAscii(step.matchedLine)));
        }
        xml.writeEndElement();
    }
    xml.writeEndElement();
    xml.writeEndElement();
    xml.writeEndDocument();
    return out;
}
