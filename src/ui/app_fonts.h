#pragma once

#include <QFont>
#include <QIcon>
#include <QString>

// The bundled fonts: Roboto stands in for the "Euclid" family, the
// Material Icons font draws the standard icons from their ligature names
// ("cable", "usb", "settings", ...), and DejaVu Sans Mono fills the terminal's
// fixed cells.
namespace AppFonts {
// Registers the embedded fonts once; later calls do nothing.
void registerFonts();
// "Euclid" at the given point size and weight.
QFont textFont(qreal pointSize = 10, int weight = QFont::Normal);
// The monospace font at the given point size, for text laid out in cells.
QFont monoFont(qreal pointSize);
// The icon font at the given pixel size.
QFont iconFont(int pixelSize);
// An icon drawn from a ligature name, `pixelSize` square, in `color`
// (the disabled mode uses the same colour at 38 % opacity).
QIcon materialIcon(const QString& name, const QColor& color, int pixelSize);
inline constexpr const char* textFamily = "Euclid";
inline constexpr const char* iconFamily = "Material Icons";
inline constexpr const char* monoFamily = "DejaVu Sans Mono";
} // namespace AppFonts
