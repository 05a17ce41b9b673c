#pragma once

#include "ui/app_shell.h"

#include <QString>

class AppContext;

// The root of the user interface: the shell titled "Ostrilo 2" with the
// main page as its home. After its first frame it points the log writer at
// the day's log file.
class MainWindow : public AppShell {
    Q_OBJECT
public:
    MainWindow(AppContext& registry, QString logDirectory, QWidget* parent = nullptr);

    static constexpr const char* title = "Ostrilo 2";
};
