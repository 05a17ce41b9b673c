#pragma once

#include "ui/press_action.h"

#include <QStringList>
#include <qcoro/qcorotask.h>

class QWidget;

// The unsaved-changes question: two icon-only buttons, left the one of
// `secondAction`, right the one of `firstAction`, their labels as tooltips.
// A pressed button runs its action (which closes the dialog); the task then
// yields true. Dismissed any other way (a click outside, Escape) it yields
// false and no action runs.
QCoro::Task<bool> showQuestionDialog(QWidget* context, PressAction firstAction,
                                     PressAction secondAction);

// A question with a title, a text and a row of text buttons (`choices`, the
// first one focused and pressed by Enter). Yields the index of the pressed
// button, or -1 when dismissed (a click outside, Escape).
QCoro::Task<int> showChoiceDialog(QWidget* context, QString title, QString text,
                                  QStringList choices);

// Shows `content` (ownership taken) over the dimmed window; finishes when the
// dialog is closed: by a click outside the content, Escape, or closeDialog.
// Notices stay visible in front of it.
QCoro::Task<void> showScaffoldDialog(QWidget* context, QWidget* content);

// The same in-window modal dialog for the settings popups.
QCoro::Task<void> showModalDialog(QWidget* context, QWidget* content);

// The card of a dialog: the theme's surface colour with rounded corners.
class QFrame;
class QLabel;
class QVBoxLayout;
QFrame* makeDialogCard(QWidget* parent, int radius = 10);
// Fills `dialog` with a card and returns the card's column (padded 24 × 20,
// `spacing` between rows) for the dialog's content.
QVBoxLayout* makeDialogColumn(QWidget* dialog, int spacing);
// A dialog's title: the widget font, larger and medium weight.
QLabel* makeDialogTitle(const QString& text, QWidget* parent);
