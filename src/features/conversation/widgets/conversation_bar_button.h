#pragma once

#include <QAbstractButton>
#include <QColor>
#include <QFont>

#include <functional>
#include <optional>

namespace orvo {

// The small round button of the composer bars: a 32 by 32 tappable circle holding an
// icon (a Material glyph) or a short text in its colour (the theme's disabled colour when
// none is given). Outlined, it draws a 26 by 26 circle with a 3 px border in that colour.
class ConversationBarButton : public QAbstractButton {
    Q_OBJECT
public:
    static constexpr int kSize = 32;

    struct Options {
        std::optional<char16_t> glyph;
        // The glyph's pixel size: 20, or 16 when outlined, unless given.
        std::optional<int> glyphSize;
        QString text;
        std::optional<QColor> color;
        bool outlined = false;
        std::function<void()> onTap;
    };
    explicit ConversationBarButton(Options options, QWidget* parent = nullptr);

    void setGlyph(char16_t glyph);
    void setColor(std::optional<QColor> color);
    void setOutlined(bool outlined);
    // The colour the content and the border are drawn in.
    QColor shownColor() const;
    // The font of a short text: 10 px, extra bold, at any desktop text size.
    QFont textFont() const;
    bool outlined() const { return m_options.outlined; }
    std::optional<char16_t> glyph() const { return m_options.glyph; }

    QSize sizeHint() const override { return {kSize, kSize}; }

protected:
    void paintEvent(QPaintEvent* event) override;
    bool hitButton(const QPoint& position) const override;

private:
    Options m_options;
};

} // namespace orvo
