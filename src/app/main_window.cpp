#include "app/main_window.h"

#include "pages/main_page.h"

MainWindow::MainWindow(AppContext& registry, QString logDirectory, QWidget* parent)
    : AppShell(
          registry, QString::fromLatin1(title),
          [&registry](QWidget* shell) { return new MainPage(registry, shell); },
          std::move(logDirectory), parent) {
    resize(1000, 700);
}
