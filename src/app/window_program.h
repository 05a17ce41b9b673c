#pragma once

#include <QStringList>
#include <functional>

class AppRoot;
class MainWindow;

// The program with its window: claims the application folder (a later start
// hands its files to this window and ends), builds the holders and the
// window, restores the last session and runs the event loop. Termination
// signals run the close sequence, bounded in time. `started` runs once the
// window is shown (tests use it to act inside a real process).
int runWindowProgram(int& argc, char** argv, const QStringList& files,
                     const std::function<void(AppRoot&, MainWindow&)>& started = {});
