// The window program in a process of its own, as main() runs it, for tests
// that send it signals: once the restore is done it types into the editor
// with real key events, starts a recording, and prints "ready" with the
// recording's path.
#include "app/app_root.h"
#include "app/main_window.h"
#include "app/window_program.h"
#include "pages/command/command_editor_field.h"
#include "state/program_settings_store.h"
#include "state/session_recorder.h"

#include <QTest>
#include <QTimer>
#include <cstdio>

int main(int argc, char** argv) {
    return runWindowProgram(argc, argv, {}, [](AppRoot& root, MainWindow& window) {
        auto* poll = new QTimer(&window);
        QObject::connect(poll, &QTimer::timeout, &window, [poll, &root, &window] {
            auto* field = window.findChild<CommandEditorField*>();
            if (!root.programSettingsStore().isLoaded() || !field)
                return;
            poll->stop();
            field->setFocus();
            QTest::keyClicks(field, "typed just now");
            if (!root.sessionRecorder().start())
                std::printf("no recording\n");
            std::printf("ready %s\n", qPrintable(root.sessionRecorder().filePath()));
            std::fflush(stdout);
        });
        poll->start(20);
    });
}
