#pragma once

#include <QString>
#include <QWidget>

class StateRegistry;

// The root of the user interface: the main window titled "Ostrilo 2". After
// its first frame it points the log writer at the day's log file.
class OstriloApp : public QWidget {
    Q_OBJECT
public:
    OstriloApp(StateRegistry& registry, QString logDirectory, QWidget* parent = nullptr);

    static constexpr const char* title = "Ostrilo 2";

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void afterFrame();

    StateRegistry& m_registry;
    QString m_logDirectory;
    bool m_afterFrameQueued = false;
};
