/*
 * Builds two in-window question dialogs on the shared dialog column. One asks at what pace to
 * replay a recording; the other asks whether to clear a log that holds entries before the replay.
 * Each button emits its dialog's signal with the answer and only then closes the dialog through
 * closeDialog, so listeners get the answer while the dialog still exists. Closing a dialog any
 * other way emits nothing. ReplayDialog::open wraps a new dialog in a DialogOverlay over the given
 * context.
 */
#include "pages/status_bar/replay_dialog.h"

#include "ui/dialog_overlay.h"
#include "ui/dialogs.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QVBoxLayout>

ReplayDialog::ReplayDialog(const QString& fileName, QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("replayDialog"));
    // makeDialogColumn returns a layout whose parent widget is the card. The labels and buttons
    // are parented to that card, not to this.
    QVBoxLayout* layout = makeDialogColumn(this, 14);
    QWidget* card = layout->parentWidget();
    layout->addWidget(makeDialogTitle(QStringLiteral("Replay recording"), card));
    auto* name = new QLabel(fileName, card);
    name->setObjectName(QStringLiteral("replayFileName"));
    // Selectable, so the recording's file name can be copied.
    name->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(name);

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(12);
    buttons->addStretch(1);
    m_recorded = new QPushButton(QStringLiteral("At recorded pace"), card);
    m_recorded->setObjectName(QStringLiteral("recordedPaceButton"));
    m_fastest = new QPushButton(QStringLiteral("As fast as possible"), card);
    m_fastest->setObjectName(QStringLiteral("fastestPaceButton"));
    // The fast pace is the default, so Enter picks it.
    m_fastest->setDefault(true);
    buttons->addWidget(m_recorded);
    buttons->addWidget(m_fastest);
    layout->addLayout(buttons);

    // Emits before closing, so the receiver reads the pace before the dialog goes away.
    auto choose = [this](SessionReplay::Pace pace) {
        Q_EMIT paceChosen(pace);
        closeDialog(this);
    };
    connect(m_recorded, &QPushButton::clicked, this,
            [choose] { choose(SessionReplay::Pace::recorded); });
    connect(m_fastest, &QPushButton::clicked, this,
            [choose] { choose(SessionReplay::Pace::fastest); });
}

ClearLogDialog::ClearLogDialog(qsizetype entries, QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("clearLogDialog"));
    QVBoxLayout* layout = makeDialogColumn(this, 14);
    QWidget* card = layout->parentWidget();
    layout->addWidget(makeDialogTitle(QStringLiteral("Clear the log first?"), card));
    // A fixed US English locale, so the count groups the same way on every system: 1234 shows as
    // "1,234".
    const QLocale us(QLocale::English, QLocale::UnitedStates);
    auto* text =
        new QLabel(QStringLiteral("The log holds %1 %2. Keep them to see the replay "
                                  "after them, or clear the log to see the replay alone.")
                       .arg(us.toString(qint64(entries)),
                            entries == 1 ? QStringLiteral("entry") : QStringLiteral("entries")),
                   card);
    text->setObjectName(QStringLiteral("clearLogText"));
    text->setWordWrap(true);
    layout->addWidget(text);

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(12);
    buttons->addStretch(1);
    m_clear = new QPushButton(QStringLiteral("Clear"), card);
    m_clear->setObjectName(QStringLiteral("clearLogButton"));
    m_keep = new QPushButton(QStringLiteral("Keep"), card);
    m_keep->setObjectName(QStringLiteral("keepLogButton"));
    m_keep->setDefault(true);
    buttons->addWidget(m_clear);
    buttons->addWidget(m_keep);
    layout->addLayout(buttons);

    // Same order as for the pace: the answer is emitted, then the dialog closes.
    auto answer = [this](bool clear) {
        Q_EMIT answered(clear);
        closeDialog(this);
    };
    connect(m_clear, &QPushButton::clicked, this, [answer] { answer(true); });
    connect(m_keep, &QPushButton::clicked, this, [answer] { answer(false); });
}

ReplayDialog* ReplayDialog::open(const QString& fileName, QWidget* context) {
    // Created without a parent. The caller connects to paceChosen through the returned pointer.
    auto* dialog = new ReplayDialog(fileName);
    new DialogOverlay(context, dialog); // deletes itself (and the dialog) when dismissed
    return dialog;
}
