/*
 * Builds a form input as a column of an optional label, a framed OrvoTextField and an error line
 * that fades, and a password input on top of it with a button that switches the dots. Text changes
 * and submits leave the field through the owner's callbacks. Look settings are stored and then
 * applied by restyle, which works out border, fill, fonts and colours afresh from them, the
 * field's state and the current theme; theme and focus changes end there too.
 */
#include "ui/input/regular_text_input.h"

#include "ui/theme/app_icons.h"
#include "ui/theme/app_theme.h"
#include "ui/theme/color_extension.h"
#include "ui/widgets/interaction.h"

#include <QEvent>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QToolButton>
#include <QVBoxLayout>
#include <QVariantAnimation>

namespace orvo {

namespace {

void applyStyle(QLabel* label, const TextStyle& style) {
    label->setFont(style.font());
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, style.color);
    label->setPalette(palette);
}

} // namespace

RegularTextLabel::RegularTextLabel(const QString& text, QWidget* trailingButton, QWidget* parent)
    : QWidget(parent)
    , m_label(new QLabel(text, this)) {
    m_label->setTextFormat(Qt::PlainText);
    // A label longer than its column (a long address in it, or a larger desktop text) goes on
    // to further lines rather than being cut at the column's edge.
    m_label->setWordWrap(true);
    restyle();
    // The label's colour is its own palette entry, so it follows a light or dark switch by hand.
    connect(&AppTheme::instance(), &AppTheme::changed, this, &RegularTextLabel::restyle);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 8, 0, 8);
    // The stretch gives the label the leftover width and the button its natural one. The row makes
    // the button a child of this widget, so it is deleted along with it.
    row->addWidget(m_label, 1);
    if (trailingButton != nullptr) {
        row->addWidget(trailingButton);
    }
}

void RegularTextLabel::restyle() {
    applyStyle(m_label, currentTheme().textTheme.inputLabel);
}

RegularTextInputError::RegularTextInputError(QWidget* parent)
    : QWidget(parent)
    , m_label(new QLabel(this))
    , m_opacity(new QGraphicsOpacityEffect(this))
    , m_row(new QHBoxLayout(this)) {
    m_opacity->setOpacity(0);
    setGraphicsEffect(m_opacity);
    m_label->setTextFormat(Qt::PlainText);
    m_label->setWordWrap(true);
    restyle();
    connect(&AppTheme::instance(), &AppTheme::changed, this, &RegularTextInputError::restyle);
    m_row->setContentsMargins(0, 4, 0, 0);
    m_row->addWidget(m_label, 1);
    hide();
}

void RegularTextInputError::restyle() {
    const TextStyle& style = currentTheme().textTheme.inputError;
    applyStyle(m_label, style);
    // Three lines at most.
    m_label->setMaximumHeight(static_cast<int>(std::ceil(style.lineHeightPx() * 3)));
}

// Null and empty text both mean no message. A fade starts only when that answer changes, so a new
// message over a shown one swaps the words in place.
void RegularTextInputError::setText(const std::optional<QString>& text) {
    const bool show = text && !text->isEmpty();
    // A message fading out keeps its text until it is gone.
    if (show) {
        m_label->setText(*text);
    }
    if (show != m_showing) {
        m_showing = show;
        fade(show);
    }
}

void RegularTextInputError::fade(bool in) {
    // Appearing and disappearing fade and grow or shrink together, from wherever a fade
    // under way has got to.
    if (m_fade) {
        // Stopped before its end, an animation does not emit finished, so an interrupted fade out
        // cannot clear and hide a message that is now coming back.
        m_fade->stop();
        m_fade->deleteLater();
    }
    // The line spans the input's width (its own may be stale while hidden).
    const int across = parentWidget() != nullptr ? parentWidget()->width() : width();
    // The label wraps, so the height depends on the width: a message that needs two lines in a
    // narrow form may need one in a wide one. Without a usable width the size hint has to do.
    const int full =
        m_row->hasHeightForWidth() && across > 0 ? m_row->heightForWidth(across) : m_row->sizeHint().height();
    // Set before show(), so the line does not flash up at full height: with a full height of 40
    // and a fade at 0.25 it starts at 10.
    setMaximumHeight(static_cast<int>(std::ceil(full * m_shown)));
    if (in) {
        show();
    }
    auto* animation = new QVariantAnimation(this);
    m_fade = animation;
    // Only the remaining part of the way is timed, which keeps the speed even: from 0.25, fading
    // in takes three quarters of kFadeMs and fading out one quarter.
    animation->setDuration(static_cast<int>(kFadeMs * (in ? 1 - m_shown : m_shown)));
    animation->setStartValue(m_shown);
    animation->setEndValue(in ? 1.0 : 0.0);
    connect(animation, &QVariantAnimation::valueChanged, this, [this, full](const QVariant& value) {
        m_shown = value.toDouble();
        m_opacity->setOpacity(m_shown);
        setMaximumHeight(static_cast<int>(std::ceil(full * m_shown)));
    });
    connect(animation, &QVariantAnimation::finished, this, [this, in] {
        if (in) {
            // The cap was measured for this fade only. Lifting it lets the line grow for a later,
            // longer message or a narrower window, up to the label's own limit.
            setMaximumHeight(QWIDGETSIZE_MAX);
        } else {
            m_label->clear();
            hide();
        }
    });
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}

void RegularTextInputError::setActionButton(QWidget* button) {
    if (m_action) {
        // Deletion waits for the event loop, so a button can be replaced from its own click
        // handler. Pass a new button or null, not the one already set.
        m_action->deleteLater();
    }
    m_action = button;
    if (button != nullptr) {
        m_row->addWidget(button);
    }
}

RegularTextInput::RegularTextInput(QWidget* parent)
    : QWidget(parent)
    , m_column(new QVBoxLayout(this))
    , m_frame(new QWidget(this))
    , m_frameRow(new QHBoxLayout(m_frame))
    , m_field(new OrvoTextField(m_frame))
    , m_errorIcon(new QLabel(m_frame))
    , m_errorView(new RegularTextInputError(this)) {
    m_column->setContentsMargins(0, 0, 0, 0);
    m_column->setSpacing(0);
    // Maximum makes the size hint the upper limit, so a taller parent does not stretch the input.
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
    // The style sheet in restyle selects the frame by this name, which keeps its border off the
    // field and the icon inside.
    m_frame->setObjectName(QStringLiteral("regularInputFrame"));
    m_frame->setAttribute(Qt::WA_StyledBackground);
    m_frameRow->setContentsMargins(16, 12, 16, 12);
    m_frameRow->setSpacing(8);
    m_field->setFrameShape(QFrame::NoFrame);
    // Focus goes to the field and not to this widget, so the border can only follow it by watching
    // the field's events.
    m_field->installEventFilter(this);
    m_frameRow->addWidget(m_field, 1);
    AppIcons::apply(m_errorIcon, *AppIcons::materialFor(OrvoGlyph::error), 20);
    m_errorIcon->setAlignment(Qt::AlignCenter);
    m_errorIcon->setFixedSize(20, 20);
    m_errorIcon->setStyleSheet(QStringLiteral("color:#F44336;"));
    m_errorIcon->hide();
    m_frameRow->addWidget(m_errorIcon);
    m_column->addWidget(m_frame);
    m_column->addWidget(m_errorView);
    m_field->onTextChanged = [this](const QString& text, int) {
        if (onChanged) {
            onChanged(text);
        }
    };
    // One submit runs both callbacks, onSubmitted first; either may be unset.
    m_field->onSubmitted = [this] {
        if (onSubmitted) {
            onSubmitted();
        }
        if (onEditingComplete) {
            onEditingComplete();
        }
    };
    // Comes before setMultiLine, which takes the field's heights from the font set here.
    restyle();
    setMultiLine(false);
    // Borders, font and text colour are set from the theme, so a light or dark switch
    // (and each step of its blend) restyles them.
    connect(&AppTheme::instance(), &AppTheme::changed, this, &RegularTextInput::restyle);
}

// The old label is deleted at once together with the button it was given, so each call needs a
// button of its own. Null text just removes the label, and a button passed with it stays with the
// caller.
void RegularTextInput::setLabel(const std::optional<QString>& text, QWidget* labelButton) {
    delete m_label;
    m_label = nullptr;
    if (text) {
        m_label = new RegularTextLabel(*text, labelButton, this);
        m_column->insertWidget(0, m_label);
    }
}

void RegularTextInput::setHint(const QString& hint) {
    m_field->setPlaceholderText(hint);
}

void RegularTextInput::setMultiLine(bool multiLine, int maxLines) {
    m_field->setSingleLine(!multiLine);
    const int lines = multiLine ? std::max(1, maxLines) : 1;
    const double lineHeight = QFontMetricsF(m_field->font()).lineSpacing();
    // One line at least, so a single line sits in the middle of the box's padding; the toolkit's
    // own one-line height (with room of its own above and below) would lift the text.
    m_field->setMinimumHeight(static_cast<int>(std::ceil(lineHeight)) + 8);
    m_field->setMaximumHeight(static_cast<int>(std::ceil(lineHeight * lines)) + 8);
}

void RegularTextInput::setFieldEnabled(bool enabled) {
    m_field->setEnabled(enabled);
    restyle();
}

void RegularTextInput::setTrailingButton(QWidget* button) {
    if (m_trailing) {
        m_trailing->deleteLater();
    }
    m_trailing = button;
    if (button != nullptr) {
        // Added at the end of the row, so it stands after the error icon.
        m_frameRow->addWidget(button);
    }
}

void RegularTextInput::setFillColor(std::optional<QColor> color) {
    m_fill = color;
    restyle();
}

void RegularTextInput::setTextFont(const QFont& font, double logicalPixels) {
    // Kept rather than just applied, because restyle runs at each theme change and would otherwise
    // bring back the theme's font.
    m_textFont = {font, logicalPixels};
    restyle();
}

void RegularTextInput::setTextColor(std::optional<QColor> color) {
    m_textColor = color;
    restyle();
}

void RegularTextInput::setMinimumFieldHeight(int height) {
    m_frame->setMinimumHeight(height);
}

bool RegularTextInput::eventFilter(QObject* watched, QEvent* event) {
    // Qt has already moved the focus when it sends these events, so hasFocus in restyle gives the
    // new state. The event is not consumed and still reaches the field.
    if (watched == m_field && (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut)) {
        restyle();
    }
    return QWidget::eventFilter(watched, event);
}

void RegularTextInput::refreshError() {
    // The message depends on the same test as the red border in restyle, so both come and go
    // together. m_error itself is left as it is.
    m_errorView->setText(hasErrorBorder() ? m_error : std::nullopt);
    m_errorIcon->setVisible(showsErrorIcon());
    restyle();
}

void RegularTextInput::restyle() {
    const AppThemeData& theme = currentTheme();
    // Disabled wins over focused, and the error colour below replaces either.
    QColor border = !m_field->isEnabled() ? theme.inputBorderDisabled
                    : m_field->hasFocus() ? theme.inputBorder
                                          : theme.inputBorderEnabled;
    if (hasErrorBorder()) {
        border = QColor::fromRgba(kErrorColor);
    }
    const QColor fill = m_fill.value_or(QColor(Qt::transparent));
    m_frame->setStyleSheet(
        QStringLiteral("#regularInputFrame{border:%1px solid %2;border-radius:%3px;background:%4;}")
            .arg(theme.inputBorderWidth)
            .arg(styleSheetColor(border))
            .arg(theme.inputBorderRadius)
            .arg(styleSheetColor(fill)));
    m_field->setStyleSheet(QStringLiteral("background:transparent;"));
    const TextStyle& input = theme.textTheme.input;
    if (m_textFont) {
        m_field->setTextFont(m_textFont->first, m_textFont->second);
    } else {
        m_field->setTextFont(input.font(), input.size);
    }
    const TextStyle& hint = theme.textTheme.inputHint;
    m_field->setHintStyle(hint.font(), hint.size, hint.color);
    QPalette palette = m_field->palette();
    const QColor text = m_textColor.value_or(input.color);
    // Skipping an equal colour spares the field a palette change at each focus move or theme step.
    if (palette.color(QPalette::Text) != text) {
        palette.setColor(QPalette::Text, text);
        m_field->setPalette(palette);
    }
}

RegularPasswordInput::RegularPasswordInput(QWidget* parent)
    : RegularTextInput(parent)
    , m_eye(new QToolButton(this)) {
    setHint(uiText(QStringLiteral("label.placeholder.password")));
    setMinimumFieldHeight(48);
    setObscured(true);
    m_eye->setAutoRaise(true);
    m_eye->setCursor(Qt::PointingHandCursor);
    connect(m_eye, &QToolButton::clicked, this, &RegularPasswordInput::toggleVisibility);
    // The eye takes the input's one trailing slot and must stay there: another button put in it
    // would have the eye deleted while refreshEye still uses it.
    setTrailingButton(m_eye);
    refreshEye();
}

void RegularPasswordInput::toggleVisibility() {
    m_hidden = !m_hidden;
    setObscured(m_hidden);
    refreshEye();
}

void RegularPasswordInput::setShowVisibilityButton(bool show) {
    m_showVisibility = show;
    refreshEye();
}

// Losing the source does not turn the showing of errors off again; only gaining one turns it on.
void RegularPasswordInput::setPasswordErrorSource(bool hasSource) {
    m_hasPasswordSource = hasSource;
    setErrorSource(hasSource);
    if (hasSource) {
        setShowError(true); // errors from a source are always shown
    }
    refreshEye();
}

void RegularPasswordInput::refreshEye() {
    // An open eye in both states (outlined while hidden, rounded while shown; the icon font has
    // one eye for both); the tooltip says which way it goes.
    AppIcons::apply(m_eye, MaterialIcon::visibility, 22, QColor::fromRgba(0xFF6E6E6E));
    m_eye->setToolTip(
        uiText(m_hidden ? QStringLiteral("label.show_password") : QStringLiteral("label.hide_password")));
    // Without an error source the eye is shown whatever setShowVisibilityButton was told; with
    // one, only when that asked for it.
    m_eye->setVisible(!m_hasPasswordSource || m_showVisibility);
}

} // namespace orvo
