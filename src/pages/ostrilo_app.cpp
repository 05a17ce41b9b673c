/*
 * Gives the shell its title and a factory that builds the main page inside it, then sets a 1000 by
 * 700 starting size.
 */
#include "pages/ostrilo_app.h"

#include "pages/main_page.h"

OstriloApp::OstriloApp(StateRegistry& registry, QString logDirectory, QWidget* parent)
    : QuendalApp(
          registry, QString::fromLatin1(title),
          [&registry](QWidget* shell) { return new MainPage(registry, shell); },
          std::move(logDirectory), parent) {
    resize(1000, 700);
}
