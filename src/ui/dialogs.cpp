/*
 * Builds the app's in-window dialogs on DialogOverlay. Each helper assembles a themed card, hands
 * it to a new overlay that takes ownership of it, and awaits the overlay's close. The answer is
 * kept in a shared flag or index: button handlers write it, and the coroutine reads it once the
 * overlay resumes it. The builder functions let other dialogs reuse the card, the padded column
 * and the title style.
 */
#include "ui/dialogs.h"

#include "ui/app_fonts.h"
#include "ui/dialog_overlay.h"
#include "ui/outlined_icon_button.h"
#include "ui/theme_style.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <memory>

namespace {
// A card that follows the theme of the window it is shown in.
class DialogCard : public QFrame {
public:
    DialogCard(QWidget* parent, int radius) : QFrame(parent), m_radius(radius) {
        setObjectName(QStringLiteral("dialogCard"));
        restyle();
    }

protected:
    void changeEvent(QEvent* event) override {
        // A card made without a parent, as the helpers below make it, only gets its final theme
        // when the overlay adopts it, so reparenting and palette changes both restyle it.
        if (event->type() == QEvent::ParentChange || event->type() == QEvent::PaletteChange)
            restyle();
        QFrame::changeEvent(event);
    }

private:
    void restyle() {
        const AppTheme& t = ThemeStyle::themeOf(this);
        const QString sheet = QStringLiteral("QFrame#dialogCard { background-color: %1;"
                                             " border-radius: %2px; } QLabel { color: %3; }")
                                  .arg(ThemeStyle::css(t.surface))
                                  .arg(m_radius)
                                  .arg(ThemeStyle::css(t.onSurface));
        // Reapplying an identical sheet would re-polish the card and its labels for nothing.
        if (styleSheet() != sheet)
            setStyleSheet(sheet);
    }
    int m_radius;
};

// Adapts the overlay's closed() awaiter to a Task; it completes at once if the overlay has already
// finished or is gone.
QCoro::Task<void> waitClosed(DialogOverlay* overlay) {
    co_await overlay->closed();
}
} // namespace

QFrame* makeDialogCard(QWidget* parent, int radius) {
    return new DialogCard(parent, radius);
}

QVBoxLayout* makeDialogColumn(QWidget* dialog, int spacing) {
    auto* outer = new QVBoxLayout(dialog);
    // No outer margin, so the card fills the whole dialog widget.
    outer->setContentsMargins(0, 0, 0, 0);
    QFrame* card = makeDialogCard(dialog);
    outer->addWidget(card);
    auto* column = new QVBoxLayout(card);
    column->setContentsMargins(24, 20, 24, 20);
    column->setSpacing(spacing);
    return column;
}

QLabel* makeDialogTitle(const QString& text, QWidget* parent) {
    auto* title = new QLabel(text, parent);
    QFont font = title->font();
    // A 10-point font becomes 13.5 points.
    font.setPointSizeF(font.pointSizeF() * 1.35);
    font.setWeight(QFont::Medium);
    title->setFont(font);
    return title;
}

QCoro::Task<bool> showQuestionDialog(QWidget* context, PressAction firstAction,
                                     PressAction secondAction) {
    // Shared by the button callbacks and the coroutine, so the flag stays valid whichever of them
    // outlives the other.
    auto pressed = std::make_shared<bool>(false);
    QFrame* card = makeDialogCard(nullptr);
    card->setObjectName(QStringLiteral("dialogCard"));
    card->setMaximumWidth(560);
    auto* column = new QVBoxLayout(card);
    column->setContentsMargins(24, 24, 24, 20);
    column->setSpacing(16);
    auto* title = new QLabel(QStringLiteral("This file has unsaved changes!"), card);
    title->setObjectName(QStringLiteral("dialogTitle"));
    title->setFont(AppFonts::textFont(16, QFont::Medium));
    auto* text = new QLabel(
        QStringLiteral("Do you want to save the changes before closing the file?"), card);
    text->setWordWrap(true);
    text->setFont(AppFonts::textFont(11));
    column->addWidget(title);
    column->addWidget(text);
    auto* row = new QHBoxLayout;
    // Spread evenly: equal stretch before, between and after the buttons.
    row->addStretch(1);
    // The second action is visited first, which puts its button on the left; with the stretches,
    // the row reads stretch, second, stretch, first, stretch.
    for (const PressAction* action : {&secondAction, &firstAction}) {
        std::function<void()> onPressed = action->onPressed;
        auto* button = new OutlinedIconButton(
            action->icon,
            [onPressed, pressed] {
                // The flag is set after the action runs. A dismissal started by the action resumes
                // the waiter only from a zero-delay timer, so the coroutine still reads true.
                if (onPressed)
                    onPressed();
                *pressed = true;
            },
            action->label, card);
        button->setObjectName(action == &firstAction ? QStringLiteral("firstAction")
                                                     : QStringLiteral("secondAction"));
        row->addWidget(button);
        row->addStretch(1);
    }
    column->addLayout(row);
    auto* overlay = new DialogOverlay(context, card);
    co_await waitClosed(overlay);
    co_return *pressed;
}

QCoro::Task<int> showChoiceDialog(QWidget* context, QString title, QString text,
                                  QStringList choices) {
    // Stays -1 unless a button is clicked; with an empty choices list there is no button, so -1 is
    // the only possible result.
    auto chosen = std::make_shared<int>(-1);
    QFrame* card = makeDialogCard(nullptr);
    card->setMaximumWidth(560);
    auto* column = new QVBoxLayout(card);
    column->setContentsMargins(24, 24, 24, 20);
    column->setSpacing(16);
    auto* heading = new QLabel(title, card);
    heading->setObjectName(QStringLiteral("dialogTitle"));
    heading->setFont(AppFonts::textFont(16, QFont::Medium));
    heading->setWordWrap(true);
    auto* body = new QLabel(text, card);
    body->setObjectName(QStringLiteral("dialogText"));
    body->setWordWrap(true);
    body->setTextInteractionFlags(Qt::TextSelectableByMouse);
    body->setFont(AppFonts::textFont(11));
    column->addWidget(heading);
    column->addWidget(body);
    auto* row = new QHBoxLayout;
    row->addStretch(1);
    QPushButton* first = nullptr;
    for (int i = 0; i < choices.size(); ++i) {
        auto* button = new QPushButton(choices[i], card);
        button->setObjectName(QStringLiteral("choice%1").arg(i));
        // Every button answers Enter while it has the focus; the first one is also the default.
        button->setAutoDefault(true);
        QObject::connect(button, &QPushButton::clicked, card, [card, chosen, i] {
            *chosen = i;
            // The index is stored before the close, so it is already in place when the awaiting
            // coroutine resumes.
            closeDialog(card);
        });
        row->addWidget(button);
        if (!first)
            first = button;
    }
    column->addLayout(row);
    auto* overlay = new DialogOverlay(context, card);
    // This runs after the overlay exists, because its constructor moves the focus into the content
    // and would otherwise override this choice.
    if (first) {
        first->setDefault(true);
        first->setFocus(Qt::OtherFocusReason);
    }
    co_await waitClosed(overlay);
    co_return *chosen;
}

// The overlay owns the content and deletes itself after finishing, which deletes the content with
// it.
QCoro::Task<void> showScaffoldDialog(QWidget* context, QWidget* content) {
    auto* overlay = new DialogOverlay(context, content);
    co_await waitClosed(overlay);
}

QCoro::Task<void> showModalDialog(QWidget* context, QWidget* content) {
    auto* overlay = new DialogOverlay(context, content);
    co_await waitClosed(overlay);
}
