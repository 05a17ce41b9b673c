/*
 * Builds the strip along the bottom of the main page and keeps it in step with the connection,
 * byte counters, response log, export job, recorder and replay. Every shown value is recomputed in
 * refresh(). Signals from those holders call refresh() directly or, for busy sources such as the
 * log and the counters, through a 16 ms single-shot timer that folds a burst into one refresh.
 * With more than one link, rebuildCells() replaces the single-link widgets with one LinkCell per
 * link, and clicking a cell opens a menu of connect and edit actions. showJob() follows the export
 * job, and the replay button starts the asynchronous pick, pace and clear sequence in
 * pickAndReplay().
 */
#include "pages/status_bar/status_bar.h"

#include "core/platform.h"
#include "pages/settings/connection_dialog.h"
#include "pages/status_bar/link_cell.h"
#include "pages/status_bar/replay_dialog.h"
#include "state/byte_counters.h"
#include "state/current_link.h"
#include "state/device_connection.h"
#include "state/link_store.h"
#include "state/live_link.h"
#include "state/response_export.h"
#include "state/response_log.h"
#include "state/session_recorder.h"
#include "state/session_replay.h"
#include "state/state_root.h"
#include "ui/app_fonts.h"
#include "ui/dialogs.h"
#include "ui/elided_label.h"
#include "ui/icon_button.h"
#include "ui/theme.h"
#include "ui/theme_style.h"
#include "ui/toggle_switch.h"

#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QMenu>
#include <QPainter>
#include <QPointer>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>

namespace {
// The state lamp: a filled circle of 16 pixels.
class Lamp : public QWidget {
public:
    explicit Lamp(QWidget* parent) : QWidget(parent) { setFixedSize(16, 16); }
    // Repaints only when the colour really changes; refresh() sets it on every pass.
    void setColor(QColor c) {
        if (c != m_color) {
            m_color = c;
            update();
        }
    }
    QColor color() const { return m_color; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(m_color);
        p.drawEllipse(QRectF(rect()));
    }

private:
    QColor m_color;
};

// A thin bar for the running export or copy: the theme's primary colour on a
// faint track.
class ThinProgress : public QWidget {
public:
    explicit ThinProgress(QWidget* parent) : QWidget(parent) {
        setFixedSize(96, 4);
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }
    // Clamped to 0..1, so a report below zero draws an empty track and one past the end draws a
    // full one.
    void setValue(double value) {
        value = qBound(0.0, value, 1.0);
        if (value != m_value) {
            m_value = value;
            update();
        }
    }
    double value() const { return m_value; }

protected:
    void paintEvent(QPaintEvent*) override {
        const AppTheme& theme = ThemeStyle::themeOf(this);
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        QColor track = theme.mutedText;
        track.setAlphaF(0.3f);
        const QRectF all(rect());
        // Half the height as the radius gives round ends: with a height of 4, a radius of 2.
        const qreal r = all.height() / 2;
        p.setBrush(track);
        p.drawRoundedRect(all, r, r);
        p.setBrush(theme.primary);
        // The fill is the width times the value: at 0.25 of 96 pixels it is 24 pixels wide.
        p.drawRoundedRect(QRectF(all.topLeft(), QSizeF(all.width() * m_value, all.height())), r, r);
    }

private:
    double m_value = 0;
};
// Asks for a recording, then for the pace and, when the log holds entries,
// whether to clear it first; then plays it. (The texts come in as arguments:
// string literals inside a coroutine trip the compiler.)
QCoro::Task<void> pickAndReplay(QPointer<QWidget> context, StatusBar::Holders holders,
                                QString title, QStringList extensions, QString folder) {
    // Suspends until the platform's file picker returns. The bar may be destroyed meanwhile, hence
    // the QPointer check before going on.
    const QStringList files = co_await holders.platform.pickFiles(title, extensions, folder);
    if (files.isEmpty() || !context)
        co_return;
    const QString& path = files.first();
    // Shared between the signal handler and the coroutine. The handler fills it before the dialog
    // closes, and an empty value after the await means the dialog was dismissed.
    auto pace = std::make_shared<std::optional<SessionReplay::Pace>>();
    auto* dialog = new ReplayDialog(QFileInfo(path).fileName());
    QObject::connect(dialog, &ReplayDialog::paceChosen,
                     [pace](SessionReplay::Pace chosen) { *pace = chosen; });
    // Resumes once the dialog has closed; by then paceChosen, if pressed, has already stored the
    // pace.
    co_await showScaffoldDialog(context, dialog);
    if (!*pace || !context)
        co_return;
    ResponseLog& log = holders.responseLog;
    // The clear question is asked only when the log holds entries; with an empty log the replay
    // starts straight away.
    if (!log.fullCollection().isEmpty()) {
        auto clear = std::make_shared<std::optional<bool>>();
        auto* question = new ClearLogDialog(log.fullCollection().size());
        QObject::connect(question, &ClearLogDialog::answered,
                         [clear](bool answer) { *clear = answer; });
        co_await showScaffoldDialog(context, question);
        // Dismissed: no replay, the log as it was.
        if (!*clear || !context)
            co_return;
        // Cleared only on "Clear"; "Keep" leaves the entries in place, with the replay after them.
        if (**clear)
            log.clearResponseWindow();
    }
    // Reached only with a pace chosen and with an empty log, a "Keep" answer or a cleared log.
    holders.sessionReplay.start(path, **pace);
}

// A tooltip with the control's shortcut, in the form the icon bar uses.
QString withKey(const QString& text, const QKeySequence& key) {
    // The key in the platform's native form, for example "Export the responses (Ctrl+E)".
    return QStringLiteral("%1 (%2)").arg(text, key.toString(QKeySequence::NativeText));
}

// Cut with "…" when the window is narrow, never mid-glyph.
ElidedLabel* textLabel(QWidget* parent) {
    auto* label = new ElidedLabel(Qt::ElideRight, parent);
    label->setFont(AppFonts::textFont(12));
    return label;
}
} // namespace

StatusBar::StatusBar(Holders holders, QWidget* parent) : QWidget(parent), m_holders(holders) {
    setObjectName(QStringLiteral("statusBar"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(8, 0, 8, 0);
    row->setSpacing(8);
    // A symbol only: transparent to the mouse and never focused. refresh() switches its icon
    // between "cable" and "usb".
    m_link = new IconButton(QStringLiteral("cable"), 20, 12, this);
    m_link->setEnabled(true);
    m_link->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_link->setFocusPolicy(Qt::NoFocus);
    m_link->setFixedSize(24, 24);
    m_target = textLabel(this);
    m_target->setObjectName(QStringLiteral("target"));
    m_lamp = new Lamp(this);
    m_lamp->setObjectName(QStringLiteral("lamp"));
    m_since = textLabel(this);
    m_since->setObjectName(QStringLiteral("connectedSince"));
    m_counters = textLabel(this);
    m_counters->setObjectName(QStringLiteral("counters"));
    m_progress = new ThinProgress(this);
    m_progress->setObjectName(QStringLiteral("jobProgress"));
    // The progress bar and the cancel button stay hidden until a job reports progress; see
    // showJob().
    m_progress->hide();
    m_cancel = new IconButton(QStringLiteral("close"), 18, 12, this);
    m_cancel->setObjectName(QStringLiteral("cancelJobButton"));
    m_cancel->setFixedSize(24, 24);
    m_cancel->hide();
    m_export = new IconButton(QStringLiteral("download"), 20, 14, this);
    m_export->setObjectName(QStringLiteral("exportButton"));
    m_export->setFixedSize(28, 28);
    m_export->setToolTip(withKey(QStringLiteral("Export the responses"), exportShortcut()));
    m_clear = new IconButton(QStringLiteral("delete_forever"), 20, 14, this);
    m_clear->setObjectName(QStringLiteral("clearButton"));
    m_clear->setFixedSize(28, 28);
    m_recordLabel = new QLabel(QStringLiteral("Record"), this);
    m_recordLabel->setObjectName(QStringLiteral("recordLabel"));
    m_recordLabel->setFont(AppFonts::textFont(12));
    m_record = new ToggleSwitch(&AppTheme::tabBarSwitch, this);
    m_record->setObjectName(QStringLiteral("recordSwitch"));
    m_record->setAccessibleName(QStringLiteral("Record"));
    m_recordLabel->setBuddy(m_record);
    m_replay = new IconButton(QStringLiteral("play_circle"), 20, 14, this);
    m_replay->setObjectName(QStringLiteral("replayButton"));
    m_replay->setFixedSize(28, 28);

    m_cellBox = new QWidget(this);
    m_cellBox->setObjectName(QStringLiteral("linkCells"));
    auto* cells = new QHBoxLayout(m_cellBox);
    cells->setContentsMargins(0, 0, 0, 0);
    cells->setSpacing(6);
    // Hidden until rebuildCells() finds more than one link.
    m_cellBox->hide();

    row->addWidget(m_link);
    row->addWidget(m_target);
    row->addWidget(m_lamp);
    row->addWidget(m_since);
    row->addWidget(m_cellBox);
    // The stretch keeps the link details on the left and pushes the counters and controls to the
    // right edge.
    row->addStretch(1);
    row->addWidget(m_counters);
    row->addSpacing(8);
    row->addWidget(m_recordLabel);
    row->addWidget(m_record);
    row->addWidget(m_replay);
    row->addWidget(m_progress);
    row->addWidget(m_cancel);
    row->addWidget(m_export);
    row->addWidget(m_clear);

    connect(m_export, &IconButton::clicked, this, [this] { exportResponses(); });
    connect(m_clear, &IconButton::clicked, this, [this] { clearResponses(); });
    ResponseExport& exporter = holders.responseExport;
    // Cancel goes straight to the exporter; the bar learns the outcome through jobChanged.
    connect(m_cancel, &IconButton::clicked, &exporter, &ResponseExport::cancel);
    // The bar shows from the first progress report on, so a job of a few
    // milliseconds does not flicker.
    connect(&exporter, &ResponseExport::jobChanged, this, [this] { showJob(false); });
    connect(&exporter, &ResponseExport::progressChanged, this, [this] { showJob(true); });
    showJob(false);
    // clicked carries the switch's new state. The refresh() that follows sets the switch from
    // isRecording(), so it shows the recorder's state rather than the click.
    connect(m_record, &QAbstractButton::clicked, this, [this](bool on) {
        SessionRecorder& recorder = m_holders.sessionRecorder;
        if (on)
            recorder.start();
        else
            recorder.stop();
        refresh();
    });
    connect(m_replay, &IconButton::clicked, this, [this] { replayPressed(); });
    // Recorder, replay and current-link changes are rare, so they refresh at once, without the
    // frame timer.
    connect(&holders.sessionRecorder, &SessionRecorder::changed, this, &StatusBar::refresh);
    connect(&holders.sessionReplay, &SessionReplay::changed, this, &StatusBar::refresh);
    connect(&holders.currentLink, &CurrentLink::changed, this, &StatusBar::refresh);
    // A change in the stored links may change how many links there are, so the cells are rebuilt.
    connect(&holders.linkStore, &LinkStore::changed, this, &StatusBar::rebuildCells);
    rebuildCells();
    m_frameTimer.setSingleShot(true);
    // About one frame at 60 Hz; single-shot, so it fires once per burst.
    m_frameTimer.setInterval(16);
    connect(&m_frameTimer, &QTimer::timeout, this, &StatusBar::refresh);
    connect(&holders.responseLog, &ResponseLog::changed, this, &StatusBar::refreshWithinAFrame);
    // The counters move with every batch received: shown at most once a frame.
    connect(&holders.byteCounters, &ByteCounters::changed, this, &StatusBar::refreshWithinAFrame);
    // Fills every label and sets the visibility before the bar is first shown.
    refresh();
}

QSize StatusBar::sizeHint() const {
    // Fixed height; only the width comes from the layout.
    return {QWidget::sizeHint().width(), barHeight};
}

QColor StatusBar::lampColor() const {
    return QColor::fromRgba(m_holders.currentLink.connection().connectionState() ==
                                    DeviceConnectionState::connected
                                ? ThemeColors::connectedLamp
                                : ThemeColors::disconnectedLamp);
}

QString StatusBar::connectedSinceText() const {
    const DeviceConnection& c = m_holders.currentLink.connection();
    // Empty while disconnected or while no connect time is known; refresh() then hides the label.
    if (c.connectionState() != DeviceConnectionState::connected || !c.connectedSince())
        return {};
    const QLocale us(QLocale::English, QLocale::UnitedStates);
    return QStringLiteral("Connected since: ") +
           us.toString(c.connectedSince()->toLocalTime().time(), QStringLiteral("HH:mm:ss"));
}

QString StatusBar::countersText() const {
    const DeviceConnection& c = m_holders.currentLink.connection();
    QString text = QStringLiteral("Rx: %1 byte / Tx: %2 byte").arg(c.rxCount()).arg(c.txCount());
    // What a replay played is no traffic of the link: shown apart.
    if (const qint64 replayed = m_holders.byteCounters.replayed())
        text += QStringLiteral(" / Replayed: %1 byte").arg(replayed);
    return text;
}

void StatusBar::rebuildCells() {
    // Deferred: a change of the links may come from within a cell's own handler.
    for (LinkCell* cell : m_cells) {
        cell->hide();
        cell->deleteLater();
    }
    // The old cells were hidden above, so they vanish from the row at once even though deleteLater
    // removes them later.
    m_cells.clear();
    const auto& links = m_holders.stateRoot.links();
    // With one link or none, no cells are made, and refresh() shows the single-link widgets
    // instead.
    if (links.size() > 1) {
        for (const auto& link : links) {
            auto* cell = new LinkCell(*link, m_cellBox);
            m_cellBox->layout()->addWidget(cell);
            m_cells.push_back(cell);
            // The cell is the context: its connections go with it.
            connect(&link->connection(), &DeviceConnection::changed, cell,
                    [this] { refreshWithinAFrame(); });
            connect(&link->counters(), &ByteCounters::changed, cell,
                    [this] { refreshWithinAFrame(); });
            connect(cell, &QAbstractButton::clicked, cell, [this, cell] {
                QMenu* menu = makeLinkMenu(cell->link(), cell);
                menu->setAttribute(Qt::WA_DeleteOnClose);
                // The menu opens above the cell: its bottom edge sits at the cell's top-left
                // corner. A cell at global y 800 with a menu 120 pixels tall gives a popup at y
                // 680.
                menu->popup(cell->mapToGlobal(QPoint(0, 0)) - QPoint(0, menu->sizeHint().height()));
            });
        }
    }
    // Switches between cells and single-link widgets and fills the new cells.
    refresh();
}

QMenu* StatusBar::makeLinkMenu(LiveLink& link, QWidget* parent) {
    auto* menu = new QMenu(parent);
    DeviceConnection& connection = link.connection();
    const DeviceConnectionState state = connection.connectionState();
    // A link that is still connecting counts as connected here, so the menu offers "Disconnect"
    // for it.
    if (state == DeviceConnectionState::connected || state == DeviceConnectionState::connecting)
        menu->addAction(QStringLiteral("Disconnect"), &connection,
                        [&connection] { connection.close(); });
    else
        menu->addAction(QStringLiteral("Connect"), &connection,
                        [&connection] { connection.open(); });
    // "Edit…" appears only for links with a non-zero store id.
    if (link.storeId())
        menu->addAction(QStringLiteral("Edit…"), this,
                        [this, id = link.storeId()] { editLink(id); });
    menu->addSeparator();
    StateRoot& root = m_holders.stateRoot;
    // Opens only links that are fully disconnected; links already connecting or connected are left
    // alone.
    menu->addAction(QStringLiteral("Connect all"), this, [&root] {
        for (const auto& l : root.links())
            if (l->connection().connectionState() == DeviceConnectionState::disconnected)
                l->connection().open();
    });
    // Closes every link that is not disconnected, including links still connecting.
    menu->addAction(QStringLiteral("Disconnect all"), this, [&root] {
        for (const auto& l : root.links())
            if (l->connection().connectionState() != DeviceConnectionState::disconnected)
                l->connection().close();
    });
    return menu;
}

void StatusBar::editLink(quint32 storeId) {
    auto* dialog = new ConnectionDialog(ConnectionDialog::Holders::from(m_holders), storeId);
    // The task is discarded; the dialog runs and closes on its own.
    [[maybe_unused]] auto task = showModalDialog(this, dialog);
}

void StatusBar::refreshWithinAFrame() {
    // The first call starts the timer. Later calls within the same 16 ms do nothing, so a burst of
    // log or counter changes gives a single refresh.
    if (!m_frameTimer.isActive())
        m_frameTimer.start();
}

void StatusBar::refresh() {
    // Any refresh, direct or timed, cancels a pending timed one, so a refresh is not repeated
    // right after another.
    m_frameTimer.stop();
    m_link->setIconName(linkIcon());
    m_target->setText(targetText());
    // m_lamp is declared as QWidget but is built as a Lamp in the constructor.
    static_cast<Lamp*>(m_lamp)->setColor(lampColor());
    const QString since = connectedSinceText();
    m_since->setText(since);
    m_counters->setText(countersText());
    // Several links: a cell each instead of the one link's target, lamp,
    // time and counters (what a replay played is still shown apart).
    const bool several = !m_cells.empty();
    m_link->setVisible(!several);
    m_target->setVisible(!several);
    m_lamp->setVisible(!several);
    // The connect time also hides while its text is empty, so no bare label takes space.
    m_since->setVisible(!several && !since.isEmpty());
    m_cellBox->setVisible(several);
    for (LinkCell* cell : m_cells)
        cell->refresh();
    // With several links the cells carry each link's traffic. This label then shows only the
    // replayed bytes, and only when there are any.
    m_counters->setVisible(!several || m_holders.byteCounters.replayed() > 0);
    if (several)
        m_counters->setText(
            QStringLiteral("Replayed: %1 byte").arg(m_holders.byteCounters.replayed()));

    const SessionRecorder& recorder = m_holders.sessionRecorder;
    // setChecked does not emit clicked, so this does not start or stop the recorder again.
    m_record->setChecked(recorder.isRecording());
    const QString recordTip =
        recorder.isRecording()
            ? QStringLiteral("Recording every byte sent and received to %1")
                  .arg(QDir::toNativeSeparators(recorder.filePath()))
            : QStringLiteral("Record every byte sent and received to a file in %1")
                  .arg(QDir::toNativeSeparators(recorder.folder()));
    m_record->setToolTip(withKey(recordTip, recordShortcut()));
    m_recordLabel->setToolTip(withKey(recordTip, recordShortcut()));
    const SessionReplay& replay = m_holders.sessionReplay;
    m_replay->setIconName(replay.isPlaying() ? QStringLiteral("stop_circle")
                                             : QStringLiteral("play_circle"));
    m_replay->setToolTip(withKey(
        replay.isPlaying()
            ? QStringLiteral("Stop replay of %1").arg(QFileInfo(replay.filePath()).fileName())
            : QStringLiteral("Replay a recording"),
        replayShortcut()));
}

QKeySequence StatusBar::exportShortcut() {
    return QKeySequence(Qt::CTRL | Qt::Key_E);
}
QKeySequence StatusBar::recordShortcut() {
    return QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_R);
}
QKeySequence StatusBar::replayShortcut() {
    return QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_P);
}

bool StatusBar::runShortcut(QKeyCombination key) {
    const QKeySequence typed(key);
    QAbstractButton* button = typed == exportShortcut()   ? static_cast<QAbstractButton*>(m_export)
                              : typed == recordShortcut() ? static_cast<QAbstractButton*>(m_record)
                              : typed == replayShortcut() ? static_cast<QAbstractButton*>(m_replay)
                                                          : nullptr;
    if (!button)
        return false;
    // As a click would: the switch flips, the buttons run their action.
    if (button->isEnabled() && button->isVisible())
        button->click();
    return true;
}

QString StatusBar::linkIcon() const {
    const auto& settings = m_holders.currentLink.connection().connectionSettings();
    // "usb" only for serial settings; TCP or no settings at all show "cable".
    return settings && settings->connType == ConnectionType::serial ? QStringLiteral("usb")
                                                                    : QStringLiteral("cable");
}

QString StatusBar::targetText() const {
    const auto& settings = m_holders.currentLink.connection().connectionSettings();
    // Before a link is chosen the bar says so, instead of a bare separator
    // or nothing at all.
    QString none = QString::fromLatin1(noLinkText);
    if (!settings)
        return none;
    if (settings->connType == ConnectionType::serial) {
        const QString port = settings->serialPort.value_or(QString());
        // A serial link with no port or an empty port name reads as no link chosen.
        return port.isEmpty() ? none : port;
    }
    if (!settings->ipAddr && !settings->ipPort)
        return none;
    // A missing part stays empty.
    const QString addr = settings->ipAddr.value_or(QString());
    const QString port = settings->ipPort ? QString::number(*settings->ipPort) : QString();
    return addr + ':' + port;
}

void StatusBar::showJob(bool reported) {
    const ResponseExport& exporter = m_holders.responseExport;
    const ResponseExport::Job job = exporter.job();
    const bool busy = job != ResponseExport::Job::none;
    const bool exporting = job == ResponseExport::Job::exporting;
    // Export stays disabled while any job runs, a copy included, so only one job runs at a time.
    m_export->setEnabled(!busy);
    if (!busy) {
        m_progress->hide();
        m_cancel->hide();
        return;
    }
    // A job change without a progress report leaves the widgets as they are: hidden at the start
    // of a new job.
    if (!reported)
        return;
    m_progress->show();
    m_cancel->show();
    static_cast<ThinProgress*>(m_progress)->setValue(exporter.progress());
    const QLocale us(QLocale::English, QLocale::UnitedStates);
    const QString what = exporting ? QStringLiteral("Exporting %1 entries: %2%")
                                   : QStringLiteral("Copying %1 entries: %2%");
    m_progress->setToolTip(
        what.arg(us.toString(exporter.jobSize())).arg(int(exporter.progress() * 100)));
    m_progress->setAccessibleName(exporting ? QStringLiteral("Export progress")
                                            : QStringLiteral("Copy progress"));
    const QString cancel =
        exporting ? QStringLiteral("Cancel export") : QStringLiteral("Cancel copy");
    // Set only when the text changes, since progress reports arrive often.
    if (m_cancel->toolTip() != cancel) {
        m_cancel->setToolTip(cancel);
        m_cancel->setAccessibleName(cancel);
    }
}

void StatusBar::exportResponses() {
    m_holders.responseExport.exportToTxt();
}

void StatusBar::clearResponses() {
    m_holders.responseLog.clearResponseWindow();
}

void StatusBar::replayPressed() {
    SessionReplay& replay = m_holders.sessionReplay;
    // While a replay plays, the same button stops it.
    if (replay.isPlaying()) {
        replay.stop();
        return;
    }
    // The task is discarded, so the coroutine runs on after this returns. It uses its own copy of
    // the holders and checks the bar through its QPointer after each wait.
    [[maybe_unused]] auto task = pickAndReplay(this, m_holders, QStringLiteral("Open recording"),
                                               {QLatin1String(CaptureFormat::extension)},
                                               m_holders.sessionRecorder.folder());
}
