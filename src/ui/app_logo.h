#pragma once

#include <QSvgRenderer>
#include <QWidget>

class ThemeModeSetting;

// The maker's logo: the full logo when it is given more than 170 pixels of
// width, the compact rings otherwise; light or dark pictures by the
// effective theme mode.
class AppLogo : public QWidget {
    Q_OBJECT
public:
    explicit AppLogo(ThemeModeSetting& theme, QWidget* parent = nullptr);

    static constexpr int fullLogoMinWidth = 171;

    bool showsFullLogo() const { return width() >= fullLogoMinWidth; }
    // The resource path of the picture drawn now.
    QString currentPicture() const;

    QSize sizeHint() const override { return {200, 48}; }
    QSize minimumSizeHint() const override { return {48, 48}; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void refresh();

    ThemeModeSetting& m_theme;
    QSvgRenderer m_renderer;
    QString m_loaded;
};
