#include "ui/widgets/placeholders.h"

#include "ui/layout/layout_breakpoints.h"
#include "ui/theme/app_icons.h"
#include "ui/theme/app_text_theme.h"
#include "ui/theme/app_theme.h"
#include "ui/widgets/buttons.h"
#include "ui/widgets/centred_label.h"
#include "ui/widgets/interaction.h"

#include <QLabel>
#include <QVBoxLayout>

namespace orvo {

namespace {

// Gives `label` the theme's colour `role` now and again whenever the theme changes
// (the desktop's light or dark scheme switches while the client runs).
void followThemeColor(QLabel* label, std::function<QColor(const AppThemeData&)> role) {
    const auto apply = [label, role] {
        QPalette palette = label->palette();
        palette.setColor(QPalette::WindowText, role(currentTheme()));
        label->setPalette(palette);
    };
    apply();
    QObject::connect(&AppTheme::instance(), &AppTheme::changed, label, apply);
}

QColor hintColor(const AppThemeData& theme) {
    return theme.hintColor;
}

// The text colour that what `box` holds inherits unless it sets its own, following the theme;
// every other colour still comes from above.
void followInheritedTextColor(QWidget* box) {
    const auto apply = [box] {
        QPalette only;
        only.setColor(QPalette::WindowText, currentTheme().hintColor);
        box->setPalette(only);
    };
    apply();
    QObject::connect(&AppTheme::instance(), &AppTheme::changed, box, apply);
}

// The colour of the theme's small-title style, for the title and the message alike.
QColor titleColor(const AppThemeData& theme) {
    return theme.toolkitText.titleSmall.color;
}

QLabel* iconLabel(char16_t icon, int size, QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setAlignment(Qt::AlignCenter);
    AppIcons::apply(label, icon, size);
    followThemeColor(label, hintColor);
    return label;
}

void dampText(QLabel* label, double logicalPixels) {
    QFont font = label->font();
    setLogicalPixelSize(font, logicalPixels, kPlaceholderTextDamping);
    label->setFont(font);
}

} // namespace

EmptyPlaceholder::EmptyPlaceholder(Options options, QWidget* parent)
    : QWidget(parent) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(16, 0, 16, 0);
    column->setSpacing(0);
    // Centred in whatever height it is given (in place of a list: the list's space, below
    // whatever stays above it). The spacers only share out that height: they do not make
    // the placeholder ask for more room than its texts need.
    const auto centring = [column] {
        column->addSpacerItem(new QSpacerItem(0, 0, QSizePolicy::Minimum, QSizePolicy::Preferred));
        column->setStretch(column->count() - 1, 1);
    };
    centring();
    column->addWidget(options.picture != nullptr ? options.picture : iconLabel(MaterialIcon::cloud, 80, this),
                      0, Qt::AlignHCenter);
    if (options.picture != nullptr) {
        options.picture->setParent(this);
        // A given icon that chose no colour of its own takes the hint colour from here, as the
        // default one does; a colour the caller set on it stays (the texts set theirs below).
        followInheritedTextColor(this);
    }
    auto* text = new QVBoxLayout();
    text->setContentsMargins(options.textPadding);
    text->setSpacing(8);
    if (options.title) {
        m_title = centredPlainLabel(*options.title, 19, 700, std::nullopt, this);
        dampText(m_title, 19);
        followThemeColor(m_title, titleColor);
        text->addWidget(m_title);
    }
    if (options.message) {
        m_message = centredPlainLabel(*options.message, 15, 300, std::nullopt, this);
        dampText(m_message, 15);
        followThemeColor(m_message, titleColor);
        text->addWidget(m_message);
    }
    column->addLayout(text);
    if (options.customAction != nullptr) {
        m_action = options.customAction;
        m_action->setParent(this);
    } else if (options.actionLabel) {
        auto* button = new PrimaryButton(*options.actionLabel, PrimaryButton::Style::primary, this);
        button->setBackground(options.actionColor);
        button->setFontWeight(700);
        button->setWrapToContent(true);
        button->setPadding(QSize(34, 6));
        button->setTextDamping(kPlaceholderTextDamping);
        if (options.onAction) {
            button->setOnPressed(std::move(options.onAction));
        }
        m_action = button;
    }
    if (m_action != nullptr) {
        column->addWidget(m_action, 0, Qt::AlignHCenter);
    }
    centring();
    // Never capped at its size hint: wrapped texts need more height than the hint when
    // the placeholder is narrower than the texts' natural width.
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
}

ErrorPlaceholder::ErrorPlaceholder(std::optional<QString> message, std::optional<QString> actionLabel,
                                   std::function<void()> onAction, QWidget* parent)
    : QWidget(parent) {
    auto* column = new QVBoxLayout(this);
    column->setSpacing(16);
    // A pane taller than the parts keeps them together in its middle: a stretched column
    // would spread the message and the button far from the picture.
    column->setAlignment(Qt::AlignVCenter);
    m_icon = iconLabel(MaterialIcon::wifiLock, 32, this);
    column->addWidget(m_icon, 0, Qt::AlignHCenter);
    m_message = centredPlainLabel(message.value_or(uiText(QStringLiteral("label.placeholder.server_error"))),
                                  14, 400, std::nullopt, this);
    // Unlike the empty placeholder, its texts follow the desktop's text size as the client's do.
    followThemeColor(m_message, hintColor);
    column->addWidget(m_message);
    if (onAction) {
        m_button = new PrimaryButton(actionLabel.value_or(uiText(QStringLiteral("cta.try_again"))),
                                     PrimaryButton::Style::primary, this);
        m_button->setFontSize(16);
        m_button->setOnPressed(std::move(onAction));
        column->addWidget(m_button, 0, Qt::AlignHCenter);
    } else {
        // The message keeps its 16 below when no button follows it.
        column->addSpacing(16);
    }
}

void ErrorPlaceholder::setIcon(char16_t material) {
    AppIcons::apply(m_icon, material, 32);
}

} // namespace orvo
