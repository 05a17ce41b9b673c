#include "app/main_window.h"

#include "pages/command/command_editor.h"
#include "pages/main_page.h"

MainWindow::MainWindow(AppContext& registry, QString logDirectory, QWidget* parent, RunEngine* runs)
    : AppShell(
          registry, QString::fromLatin1(title),
          [&registry, runs](QWidget* shell) {
              auto* page = new MainPage(registry, shell);
              if (runs)
                  static_cast<CommandEditor*>(page->commandEditor())->setRunEngine(*runs);
              return page;
          },
          std::move(logDirectory), parent) {
    resize(1000, 700);
}
