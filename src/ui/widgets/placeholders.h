#pragma once

#include <QWidget>

#include <functional>
#include <optional>

class QLabel;

namespace orvo {

class PrimaryButton;

// The text-size damping of the placeholders and of the icon-over-label button: a larger
// desktop text enlarges their texts by half of its extra factor (setLogicalPixelSize with it).
inline constexpr double kPlaceholderTextDamping = 0.5;

// Shown in place of an empty list: a picture, an optional title and message, and
// an action (a given button, else a PrimaryButton when a label is given).
class EmptyPlaceholder : public QWidget {
    Q_OBJECT
public:
    struct Options {
        QWidget* picture = nullptr;
        std::optional<QString> title;
        std::optional<QString> message;
        std::optional<QString> actionLabel;
        std::function<void()> onAction;
        std::optional<QColor> actionColor;
        QWidget* customAction = nullptr;
        QMargins textPadding{0, 24, 0, 16};
    };
    explicit EmptyPlaceholder(Options options, QWidget* parent = nullptr);
    QLabel* titleLabel() const { return m_title; }
    QLabel* messageLabel() const { return m_message; }
    QWidget* action() const { return m_action; }

private:
    QLabel* m_title = nullptr;
    QLabel* m_message = nullptr;
    QWidget* m_action = nullptr;
};

// Shown in place of a failed load: an icon, a message (the server-error text by
// default) and a retry button only when a handler is given.
class ErrorPlaceholder : public QWidget {
    Q_OBJECT
public:
    explicit ErrorPlaceholder(std::optional<QString> message = std::nullopt,
                              std::optional<QString> actionLabel = std::nullopt,
                              std::function<void()> onAction = {}, QWidget* parent = nullptr);
    QLabel* messageLabel() const { return m_message; }
    PrimaryButton* actionButton() const { return m_button; }
    QLabel* picture() const { return m_icon; }
    // The picture above the message in place of the network-locked one.
    void setIcon(char16_t material);

private:
    QLabel* m_icon;
    QLabel* m_message;
    PrimaryButton* m_button = nullptr;
};

} // namespace orvo
