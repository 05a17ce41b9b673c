#pragma once

#include "state/session_replay.h"

#include <QWidget>

class QPushButton;

// The in-window question before a replay: the recording's name and two
// buttons, "At recorded pace" and "As fast as possible". Pressing one
// reports the pace and closes the dialog; dismissing it reports nothing.
class ReplayDialog : public QWidget {
    Q_OBJECT
public:
    explicit ReplayDialog(const QString& fileName, QWidget* parent = nullptr);

    QPushButton* recordedPaceButton() const { return m_recorded; }
    QPushButton* fastestButton() const { return m_fastest; }

    // Shows the dialog over the window of `context`.
    static ReplayDialog* open(const QString& fileName, QWidget* context);

Q_SIGNALS:
    void paceChosen(SessionReplay::Pace pace);

private:
    QPushButton* m_recorded;
    QPushButton* m_fastest;
};

// The question before a replay into a log that holds entries: "Clear the
// log first?" with "Clear" and "Keep" ("Keep" the default: nothing is lost
// by Enter). Pressing one reports the answer and closes the dialog;
// dismissing it reports nothing.
class ClearLogDialog : public QWidget {
    Q_OBJECT
public:
    ClearLogDialog(qsizetype entries, QWidget* parent = nullptr);

    QPushButton* clearButton() const { return m_clear; }
    QPushButton* keepButton() const { return m_keep; }

Q_SIGNALS:
    void answered(bool clear);

private:
    QPushButton* m_clear;
    QPushButton* m_keep;
};
