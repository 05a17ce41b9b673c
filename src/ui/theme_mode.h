#pragma once

#include <QObject>

enum class ThemeMode { system, light, dark };

// The theme mode: a plain value cell, system at first, never saved.
class ThemeModeSetting : public QObject {
    Q_OBJECT
public:
    ThemeMode value() const { return m_mode; }
    void setValue(ThemeMode mode) {
        m_mode = mode;
        Q_EMIT changed();
    }

Q_SIGNALS:
    void changed();

private:
    ThemeMode m_mode = ThemeMode::system;
};
