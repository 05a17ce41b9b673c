#pragma once

#include "core/widgets/quendal_app.h"

#include <QString>

class StateRegistry;

// The root of the user interface: the shell titled "Ostrilo 2" with the
// main page as its home. After its first frame it points the log writer at
// the day's log file.
class OstriloApp : public QuendalApp {
    Q_OBJECT
public:
    OstriloApp(StateRegistry& registry, QString logDirectory, QWidget* parent = nullptr);

    static constexpr const char* title = "Ostrilo 2";
};
