#include "app/main_window.h"

#include "app/app_root.h"
#include "pages/command/command_editor.h"
#include "pages/main_page.h"
#include "pages/status_bar/status_bar.h"
#include "ui/notice_host.h"

MainWindow::MainWindow(AppRoot& root, QString logDirectory, QWidget* parent, RunEngine* runs)
    : AppShell(
          root.holdersFor<AppShell>(), QString::fromLatin1(title),
          [&root, runs](QWidget* shell) {
              auto* page = new MainPage(root.holdersFor<MainPage>(), shell);
              // Notices stand above the status bar: its lamp, counters and
              // Record switch stay in sight while one shows.
              if (NoticeHost* notices = static_cast<AppShell*>(shell)->noticeHost())
                  notices->keepClearOf(page->statusBar());
              if (runs)
                  static_cast<CommandEditor*>(page->commandEditor())->setRunEngine(*runs);
              return page;
          },
          std::move(logDirectory), parent) {
    resize(1000, 700);
}
