#include "pages/command/command_tab_bar.h"

#include "pages/command/command_tab_bar_tab.h"
#include "state/command_file_store.h"
#include "state/program_settings_store.h"
#include "ui/app_context.h"
#include "ui/dialog_overlay.h"
#include "ui/dialogs.h"
#include "ui/press_action.h"
#include "ui/toggle_switch.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <functional>
#include <memory>
#include <qcoro/qcorosignal.h>
#include <qcoro/qcorotask.h>

namespace {

// The two answers of the close question. Each closes the dialog itself;
// the save answer only records the choice, the flow below writes.
PressAction saveAnswer(QPointer<QWidget> context, std::shared_ptr<bool> save) {
    return {[context, save] {
                *save = true;
                if (context)
                    closeDialog(context);
            },
            QStringLiteral("Save changes"), QStringLiteral("save")};
}

PressAction discardAnswer(QPointer<QWidget> context) {
    return {[context] {
                if (context)
                    closeDialog(context);
            },
            QStringLiteral("Discard changes"), QStringLiteral("clear")};
}

// Runs the close flow on its own: the strip may be gone before the answer.
QCoro::Task<> closeWithQuestion(AppContext* registry, QPointer<QWidget> context,
                                CommandFilePtr file) {
    if (file->hasUnsavedChanges) {
        auto save = std::make_shared<bool>(false);
        const bool answered =
            co_await showQuestionDialog(context, saveAnswer(context, save), discardAnswer(context));
        if (!answered)
            co_return;
        // A failed write keeps the tab and its unsaved mark; the store has
        // said why in a notice.
        if (*save && !co_await registry->commandFileStore().saveFile(file))
            co_return;
    }
    registry->commandFileStore().closeFile(file);
}

// The tab row inside the scroll area; a vertical wheel scrolls it sideways.
class TabStrip : public QWidget {
public:
    explicit TabStrip(QScrollArea* area) : QWidget(area), m_area(area) {}
    // Called after the strip was resized, so the current tab can be kept in view.
    std::function<void()> onResized;

protected:
    void resizeEvent(QResizeEvent* event) override {
        QWidget::resizeEvent(event);
        if (onResized)
            onResized();
    }

    void wheelEvent(QWheelEvent* event) override {
        const QPoint delta = event->angleDelta();
        QScrollBar* bar = m_area->horizontalScrollBar();
        bar->setValue(bar->value() - (delta.x() != 0 ? delta.x() : delta.y()) / 2);
        event->accept();
    }

private:
    QScrollArea* m_area;
};

} // namespace

CommandTabBar::CommandTabBar(AppContext& registry, QWidget* parent)
    : QWidget(parent), m_registry(registry) {
    setObjectName(QStringLiteral("commandTabBar"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(4);

    auto* add = new QToolButton(this);
    add->setObjectName(QStringLiteral("addFileButton"));
    add->setText(QStringLiteral("+"));
    add->setToolTip(QStringLiteral("Add new file"));
    add->setAutoRaise(true);
    add->setFixedSize(30, 30);
    QFont addFont = add->font();
    addFont.setPointSizeF(addFont.pointSizeF() * 1.5);
    add->setFont(addFont);
    m_add = add;
    row->addWidget(m_add);

    m_scroll = new QScrollArea(this);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->setWidgetResizable(true);
    auto* strip = new TabStrip(m_scroll);
    strip->onResized = [this] {
        showCurrentTab();
    };
    m_strip = strip;
    m_strip->setObjectName(QStringLiteral("commandTabStrip"));
    m_stripLayout = new QHBoxLayout(m_strip);
    m_stripLayout->setContentsMargins(0, 0, 0, 0);
    m_stripLayout->setSpacing(0);
    m_stripLayout->addStretch(1);
    m_scroll->setWidget(m_strip);
    m_scroll->viewport()->setAutoFillBackground(false);
    m_strip->setAutoFillBackground(false);
    row->addWidget(m_scroll, 1);

    auto* autosave = new QLabel(QStringLiteral("Autosave"), this);
    row->addWidget(autosave);
    m_switch = new ToggleSwitch(&AppTheme::tabBarSwitch, this);
    m_switch->setObjectName(QStringLiteral("autosaveSwitch"));
    row->addWidget(m_switch);

    connect(m_add, &QAbstractButton::clicked, this, &CommandTabBar::onAddPressed);
    connect(m_switch, &QAbstractButton::clicked, this,
            [this](bool on) { m_registry.programSettingsStore().changeAutoSave(on); });
    connect(&registry.commandFileStore(), &CommandFileStore::changed, this,
            &CommandTabBar::refresh);
    connect(&registry.programSettingsStore(), &ProgramSettingsStore::changed, this,
            &CommandTabBar::refresh);
    refresh();
}

CommandTabBar::~CommandTabBar() = default;

void CommandTabBar::onAddPressed() {
    m_registry.commandFileStore().addFile(QStringLiteral("New File"));
    QTimer::singleShot(0, this, [this] {
        if (!m_tabs.empty() && m_current != tabCount() - 1) {
            m_current = tabCount() - 1;
            refresh();
        }
    });
}

void CommandTabBar::onTabClosePressed(CommandFilePtr file) {
    if (file)
        closeWithQuestion(&m_registry, this, std::move(file));
}

void CommandTabBar::rebuildTabs(size_t count) {
    for (CommandTabBarTab* tab : m_tabs) {
        // Later: a tab may be the sender of the click that got us here.
        tab->hide();
        tab->deleteLater();
    }
    m_tabs.clear();
    for (size_t i = 0; i < count; ++i) {
        auto* tab = new CommandTabBarTab(m_strip);
        tab->setObjectName(QStringLiteral("commandTab"));
        m_stripLayout->insertWidget(int(i), tab);
        m_tabs.push_back(tab);
        const int index = int(i);
        connect(tab, &CommandTabBarTab::tapped, this,
                [this, index] { m_registry.commandFileStore().selectFile(index); });
        connect(tab, &CommandTabBarTab::closePressed, this, [this, index] {
            const auto& files = m_registry.commandFileStore().files();
            if (size_t(index) < files.size())
                onTabClosePressed(files[size_t(index)]);
        });
        connect(tab, &CommandTabBarTab::hoverChanged, this, [this, index](bool hovered) {
            const auto& files = m_registry.commandFileStore().files();
            m_hoveredFile =
                hovered && size_t(index) < files.size() ? files[size_t(index)] : nullptr;
            refresh();
        });
        connect(tab, &CommandTabBarTab::dragged, this, [this](int dx) {
            QScrollBar* bar = m_scroll->horizontalScrollBar();
            bar->setValue(bar->value() - dx);
        });
    }
}

void CommandTabBar::refresh() {
    const CommandFileStore& store = m_registry.commandFileStore();
    const auto& files = store.files();
    const bool countChanged = files.size() != m_tabs.size();
    if (countChanged) {
        rebuildTabs(files.size());
        m_current = files.empty() ? 0 : std::clamp(m_current, 0, int(files.size()) - 1);
        if (std::find(files.begin(), files.end(), m_hoveredFile) == files.end())
            m_hoveredFile = nullptr;
    }
    const int selected = store.selectedIndex();
    const bool moved = selected >= 0 && selected != m_current;
    if (moved)
        m_current = selected;
    for (size_t i = 0; i < files.size(); ++i) {
        const CommandFilePtr& file = files[i];
        m_tabs[i]->setState(file->name, int(i) == m_current, file->hasUnsavedChanges,
                            file == m_hoveredFile);
    }
    m_switch->setChecked(m_registry.programSettingsStore().value().autoSave);
    if (moved || countChanged)
        showCurrentTab();
}

void CommandTabBar::showCurrentTab() {
    if (m_tabs.empty())
        return;
    // After the strip has laid out the tabs, so the scroll range is known.
    QTimer::singleShot(0, this, [this] {
        if (!m_tabs.empty() && m_current < tabCount())
            m_scroll->ensureWidgetVisible(m_tabs[size_t(m_current)], 0, 0);
    });
}
