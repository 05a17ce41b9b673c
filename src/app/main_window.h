#pragma once

#include "ui/app_shell.h"

#include <QString>

class AppRoot;
class RunEngine;

// The root of the user interface: the shell titled "Ostrilo 2" with the
// main page as its home. After its first frame it points the log writer at
// the day's log file.
class MainWindow : public AppShell {
    Q_OBJECT
public:
    // `runs` drives the editor's Run button; without it the button is hidden.
    MainWindow(AppRoot& root, QString logDirectory, QWidget* parent = nullptr,
               RunEngine* runs = nullptr);

    static constexpr const char* title = "Ostrilo 2";
};
