#pragma once

#include "ui/input/orvo_text_field.h"

#include <QLabel>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>
#include <utility>

class QAbstractButton;
class QGraphicsOpacityEffect;
class QVariantAnimation;
class QHBoxLayout;
class QToolButton;
class QVBoxLayout;

namespace orvo {

// The label above a form field: `inputLabel` text with an optional button at the right.
class RegularTextLabel : public QWidget {
    Q_OBJECT
public:
    explicit RegularTextLabel(const QString& text, QWidget* trailingButton = nullptr,
                              QWidget* parent = nullptr);
    QLabel* label() const { return m_label; }

private:
    void restyle();
    QLabel* m_label;
};

// The error text under a form field (at most three lines) with an optional
// action button; an absent or empty text shows nothing.
class RegularTextInputError : public QWidget {
    Q_OBJECT
public:
    explicit RegularTextInputError(QWidget* parent = nullptr);
    void setText(const std::optional<QString>& text);
    void setActionButton(QWidget* button);
    QString text() const { return m_label->text(); }
    // Whether a message is shown (or fading in); a message fading out no longer counts.
    bool isShowing() const { return m_showing; }
    static constexpr int kFadeMs = 100;

private:
    void restyle();
    void fade(bool in);
    QLabel* m_label;
    QGraphicsOpacityEffect* m_opacity;
    QPointer<QVariantAnimation> m_fade;
    double m_shown = 0; // 0 hidden … 1 fully shown
    bool m_showing = false;
    QHBoxLayout* m_row;
    QPointer<QWidget> m_action;
};

// A labelled single- or multi-line input over OrvoTextField. The border turns
// red (0xFFF44336) whenever an error is present and shown; a non-empty error
// also shows its text under the field.
class RegularTextInput : public QWidget {
    Q_OBJECT
public:
    explicit RegularTextInput(QWidget* parent = nullptr);

    void setLabel(const std::optional<QString>& text, QWidget* labelButton = nullptr);
    void setHint(const QString& hint);
    void setMultiLine(bool multiLine, int maxLines = 1);
    void setObscured(bool obscured) { m_field->setObscured(obscured); }
    void setReadOnly(bool readOnly) { m_field->setReadOnly(readOnly); }
    void setFieldEnabled(bool enabled);
    void setTrailingButton(QWidget* button);
    void setFillColor(std::optional<QColor> color);
    void setMinimumFieldHeight(int height);
    // The typed text's font and size in place of the theme's input style (kept through the
    // restyles of a theme or focus change).
    void setTextFont(const QFont& font, double logicalPixels);
    // The typed text's colour in place of the theme's input colour (none: the theme's).
    void setTextColor(std::optional<QColor> color);
    // An error source shows a red icon at the field's end while it holds a
    // non-empty text; a static error does not.
    void setErrorSource(bool hasSource) {
        m_hasSource = hasSource;
        refreshError();
    }
    void setErrorText(const std::optional<QString>& text) {
        m_error = text;
        refreshError();
    }
    void setShowError(bool show) {
        m_showError = show;
        refreshError();
    }
    void setActionButton(QWidget* button) { m_errorView->setActionButton(button); }

    std::function<void(const QString&)> onChanged;
    std::function<void()> onSubmitted;
    std::function<void()> onEditingComplete;

    OrvoTextField* field() const { return m_field; }
    RegularTextLabel* labelView() const { return m_label; }
    RegularTextInputError* errorView() const { return m_errorView; }
    bool hasErrorBorder() const { return m_error.has_value() && m_showError; }
    bool showsErrorIcon() const { return m_hasSource && m_error && !m_error->isEmpty(); }
    QString text() const { return m_field->toPlainText(); }

    static constexpr QRgb kErrorColor = 0xFFF44336;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void refreshError();
    void restyle();

    QVBoxLayout* m_column;
    RegularTextLabel* m_label = nullptr;
    QWidget* m_frame;
    QHBoxLayout* m_frameRow;
    OrvoTextField* m_field;
    QLabel* m_errorIcon;
    QPointer<QWidget> m_trailing;
    RegularTextInputError* m_errorView;
    std::optional<QColor> m_fill;
    std::optional<QColor> m_textColor;
    std::optional<std::pair<QFont, double>> m_textFont;
    std::optional<QString> m_error;
    bool m_showError = true;
    bool m_hasSource = false;
};

// A RegularTextInput for passwords with a show/hide button.
class RegularPasswordInput : public RegularTextInput {
    Q_OBJECT
public:
    explicit RegularPasswordInput(QWidget* parent = nullptr);
    // Whether the visibility button may show (with an error source it shows only
    // when this is set; without one it always shows).
    void setShowVisibilityButton(bool show);
    void setPasswordErrorSource(bool hasSource);
    bool isTextHidden() const { return m_hidden; }
    QToolButton* visibilityButton() const { return m_eye; }
    void toggleVisibility();

private:
    void refreshEye();
    QToolButton* m_eye;
    bool m_hidden = true;
    bool m_showVisibility = true;
    bool m_hasPasswordSource = false;
};

} // namespace orvo
