#include "pages/settings/settings_card.h"

#include "ui/dialog_overlay.h"
#include "ui/theme_style.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

namespace {
constexpr int cornerRadius = 10;
}

SettingsCard::SettingsCard(const QString& title, const QString& actionLabel, QWidget* parent)
    : QFrame(parent) {
    setObjectName(QStringLiteral("dialogCard"));
    setAttribute(Qt::WA_StyledBackground, false);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(24, 20, 24, 20);
    column->setSpacing(12);

    m_titleRow = new QHBoxLayout;
    m_titleRow->setContentsMargins(0, 0, 0, 0);
    m_title = new QLabel(title, this);
    m_title->setObjectName(QStringLiteral("dialogTitle"));
    QFont titleFont = m_title->font();
    titleFont.setPointSizeF(titleFont.pointSizeF() * 1.4);
    titleFont.setWeight(QFont::Medium);
    m_title->setFont(titleFont);
    m_titleRow->addWidget(m_title, 1);
    column->addLayout(m_titleRow);

    m_content = new QVBoxLayout;
    m_content->setContentsMargins(0, 4, 0, 4);
    m_content->setSpacing(8);
    column->addLayout(m_content, 1);

    auto* actions = new QHBoxLayout;
    actions->addStretch(1);
    m_action = new QPushButton(actionLabel, this);
    m_action->setAutoDefault(false);
    m_action->setCursor(Qt::PointingHandCursor);
    actions->addWidget(m_action);
    column->addLayout(actions);

    // Inside the window's dialog frame, asking to close closes the frame; the
    // opener then sees the dialog finish just as after a click outside.
    connect(this, &SettingsCard::closeRequested, this, [this] { closeDialog(this); });
    restyle();
}

void SettingsCard::changeEvent(QEvent* event) {
    // The theme reaches the card through its new parent or the window's
    // palette and style sheet, also while the dialog is open.
    if (event->type() == QEvent::ParentChange || event->type() == QEvent::PaletteChange ||
        event->type() == QEvent::StyleChange)
        restyle();
    QFrame::changeEvent(event);
}

void SettingsCard::restyle() {
    const AppTheme& t = ThemeStyle::themeOf(this);
    if (m_dark == t.dark && !styleSheet().isEmpty())
        return;
    m_dark = t.dark;
    // Widgets under a style sheet take unset colours from the application,
    // not from the window, so the card names the theme's colours itself.
    setStyleSheet(QStringLiteral("QLabel, QRadioButton { color: %1; }"
                                 " QComboBox:disabled, QLineEdit:disabled { color: %5; }"
                                 " QComboBox QAbstractItemView { background-color: %2; color: %1;"
                                 " selection-background-color: %3; selection-color: %4; }"
                                 " QScrollArea, QWidget#popupRows { background: transparent; }")
                      .arg(ThemeStyle::css(t.onSurface), ThemeStyle::css(t.surface),
                           ThemeStyle::css(t.primary), ThemeStyle::css(t.onPrimary),
                           ThemeStyle::css(t.onSurface, 0.38)));
    update();
}

void SettingsCard::setTitleTrailing(QWidget* widget) {
    widget->setParent(this);
    m_titleRow->addWidget(widget, 0, Qt::AlignVCenter);
}

QWidget* SettingsCard::makeRow(const QString& label, QWidget* control, QWidget* parent) {
    auto* row = new QWidget(parent);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(16);
    auto* text = new QLabel(label, row);
    layout->addWidget(text, 1);
    control->setParent(row);
    layout->addWidget(control, 0, Qt::AlignVCenter);
    return row;
}

void SettingsCard::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(ThemeStyle::themeOf(this).surface);
    p.drawRoundedRect(QRectF(rect()), cornerRadius, cornerRadius);
}
