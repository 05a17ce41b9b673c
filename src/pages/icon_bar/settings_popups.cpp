#include "pages/icon_bar/settings_popups.h"

#include "core/state_registry.h"
#include "core/widgets/app_fonts.h"
#include "core/widgets/dialogs.h"
#include "core/widgets/theme_selector.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace {
QFrame* placeholderCard(const QString& title, const QString& objectName, QWidget* titleExtra) {
    QFrame* card = makeDialogCard(nullptr);
    card->setObjectName(QStringLiteral("dialogCard"));
    card->setProperty("popupName", objectName);
    card->setMinimumSize(360, 200);
    auto* column = new QVBoxLayout(card);
    column->setContentsMargins(24, 20, 24, 24);
    auto* row = new QHBoxLayout;
    auto* label = new QLabel(title, card);
    label->setFont(AppFonts::textFont(14, QFont::Medium));
    row->addWidget(label);
    row->addStretch(1);
    if (titleExtra) {
        titleExtra->setParent(card);
        row->addWidget(titleExtra);
    }
    column->addLayout(row);
    column->addStretch(1);
    return card;
}
} // namespace

namespace SettingsPopups {

QWidget* createConnectionPopup(StateRegistry&) {
    return placeholderCard(QStringLiteral("Connection settings"), QStringLiteral("ConnectionPopup"),
                           nullptr);
}

QWidget* createCommPopup(StateRegistry&) {
    return placeholderCard(QStringLiteral("Communication settings"), QStringLiteral("CommPopup"),
                           nullptr);
}

QWidget* createViewPopup(StateRegistry& registry) {
    // The theme switch sits in the title row of the view settings.
    return placeholderCard(QStringLiteral("View settings"), QStringLiteral("ViewPopup"),
                           new ThemeSelector(registry.themeProvider()));
}

} // namespace SettingsPopups
