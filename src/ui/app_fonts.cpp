/*
 * Registers the bundled fonts from compiled resources once per process and builds fonts and icons
 * from them. registerFonts adds three Roboto faces, the icon font and four DejaVu Sans Mono faces,
 * and maps the text family name onto the first Roboto family loaded. monoFont calls registerFonts
 * itself; textFont and iconFont rely on it having run. materialIcon draws a ligature name with the
 * icon font into pixmaps for the normal and disabled modes.
 */
#include "ui/app_fonts.h"

#include <QFontDatabase>
#include <QGuiApplication>
#include <QPainter>
#include <QPixmap>

// Resources compiled into a static library are linked only when referenced.
static void initAppResources() {
    // The names must match the resource files compiled into the library.
    Q_INIT_RESOURCE(assets);
    Q_INIT_RESOURCE(fonts);
}

namespace AppFonts {

void registerFonts() {
    // The flag is set before any loading, so a later call returns at once even if some fonts
    // failed to load.
    static bool done = false;
    if (done)
        return;
    done = true;
    initAppResources();
    QStringList roboto;
    for (const char* file :
         {":/fonts/Roboto-Regular.ttf", ":/fonts/Roboto-Medium.ttf", ":/fonts/Roboto-Bold.ttf"}) {
        // addApplicationFont returns -1 on failure; only faces that loaded contribute family
        // names.
        const int id = QFontDatabase::addApplicationFont(QString::fromLatin1(file));
        if (id >= 0)
            roboto << QFontDatabase::applicationFontFamilies(id);
    }
    QFontDatabase::addApplicationFont(QStringLiteral(":/fonts/MaterialIcons-Regular.ttf"));
    for (const char* file :
         {":/fonts/DejaVuSansMono.ttf", ":/fonts/DejaVuSansMono-Bold.ttf",
          ":/fonts/DejaVuSansMono-Oblique.ttf", ":/fonts/DejaVuSansMono-BoldOblique.ttf"})
        QFontDatabase::addApplicationFont(QString::fromLatin1(file));
    // The family name the screens ask for resolves to the bundled font.
    if (!roboto.isEmpty())
        QFont::insertSubstitution(QString::fromLatin1(textFamily), roboto.first());
}

// No registration here: the substitution applies only once registerFonts has run.
QFont textFont(qreal pointSize, int weight) {
    QFont font(QString::fromLatin1(textFamily));
    font.setPointSizeF(pointSize);
    // The int is passed straight through as a QFont::Weight, so it should be one of that enum's
    // values.
    font.setWeight(static_cast<QFont::Weight>(weight));
    return font;
}

QFont monoFont(qreal pointSize) {
    registerFonts();
    QFont font(QString::fromLatin1(monoFamily));
    // The style hint and fixed pitch steer font matching to a monospace face if the named family
    // is not found.
    font.setStyleHint(QFont::Monospace);
    font.setFixedPitch(true);
    font.setPointSizeF(pointSize);
    return font;
}

QFont iconFont(int pixelSize) {
    QFont font(QString::fromLatin1(iconFamily));
    font.setPixelSize(pixelSize);
    font.setHintingPreference(QFont::PreferNoHinting);
    return font;
}

namespace {
// The pixmap holds pixelSize times dpr device pixels but a logical size of pixelSize; for example
// 24 at ratio 2 gives 48 x 48 pixels drawn as 24 x 24. The name is drawn as text, so the icon
// font's ligatures turn it into the icon.
QPixmap glyph(const QString& name, QColor color, int pixelSize, qreal dpr) {
    QPixmap pixmap(QSize(pixelSize, pixelSize) * dpr);
    pixmap.setDevicePixelRatio(dpr);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::TextAntialiasing);
    p.setFont(iconFont(pixelSize));
    p.setPen(color);
    p.drawText(QRect(0, 0, pixelSize, pixelSize), Qt::AlignCenter, name);
    return pixmap;
}
} // namespace

QIcon materialIcon(const QString& name, const QColor& color, int pixelSize) {
    // Without an application object, such as before one is created, the ratio falls back to 1.
    const qreal dpr = qGuiApp ? qGuiApp->devicePixelRatio() : 1.0;
    QIcon icon;
    icon.addPixmap(glyph(name, color, pixelSize, dpr), QIcon::Normal);
    QColor faded = color;
    // The alpha is scaled, not replaced: an opaque colour becomes 0.38, one at 0.5 becomes 0.19.
    faded.setAlphaF(color.alphaF() * 0.38);
    icon.addPixmap(glyph(name, faded, pixelSize, dpr), QIcon::Disabled);
    return icon;
}

} // namespace AppFonts
