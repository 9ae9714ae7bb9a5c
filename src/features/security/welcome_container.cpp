#include "features/security/welcome_container.h"

#include "features/security/sign_in_support.h"
#include "foundation/async/detached.h"
#include "foundation/log/app_log.h"
#include "foundation/platform/desktop_utils.h"
#include "foundation/time/clock.h"
#include "foundation/utils/image_utils.h"
#include "ui/dialogs/device_dialogs.h"
#include "ui/dialogs/dialog_kit.h"
#include "ui/frames/screen_frames.h"
#include "ui/navigation/navigator.h"
#include "ui/theme/app_icons.h"
#include "ui/theme/app_text_theme.h"
#include "ui/theme/app_theme.h"
#include "ui/theme/themed_background.h"
#include "ui/widgets/app_version.h"
#include "ui/widgets/avatar.h"
#include "ui/widgets/avatar_picture_source.h"
#include "ui/widgets/cross_fade.h"
#include "ui/widgets/form_controls.h"
#include "ui/widgets/ink.h"
#include "ui/widgets/interaction.h"

#include <QApplication>
#include <QDate>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QPointer>
#include <QTextLayout>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace orvo {
namespace {

// The mark's large picture in the form a pixmap keeps it (premultiplied), so that scaling it
// gives the pixels a pixmap's scaling gave.
const QImage& productMark() {
    static const QImage mark = QImage(QStringLiteral(":/assets/images/orvo_logo.png"))
                                   .convertToFormat(QImage::Format_ARGB32_Premultiplied);
    return mark;
}

// The product's own logo: its mark at the glyph size with the product name beside it, centred.
QWidget* productLogo(int height, int glyphSize) {
    auto* logo = new QWidget;
    logo->setObjectName(QStringLiteral("orvo_logo"));
    logo->setFixedHeight(height);
    auto* row = new QHBoxLayout(logo);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(std::max(4, glyphSize / 6));
    auto* glyph = new QLabel;
    glyph->setObjectName(QStringLiteral("orvo_logo_glyph"));
    glyph->setFixedSize(glyphSize, glyphSize);
    // Scaled from the large picture for the screen's pixel ratio, so that it stays sharp.
    const qreal ratio = qApp != nullptr ? qApp->devicePixelRatio() : 1.0;
    QPixmap mark = QPixmap::fromImage(productMark().scaled(QSize(glyphSize, glyphSize) * ratio,
                                                           Qt::KeepAspectRatio, Qt::SmoothTransformation));
    mark.setDevicePixelRatio(ratio);
    glyph->setPixmap(mark);
    auto* name = new QLabel(signInText(QStringLiteral("label.appName")));
    name->setObjectName(QStringLiteral("orvo_logo_name"));
    QFont font = name->font();
    // Part of the logo's picture: the desktop's text size does not change it.
    setFixedLogicalPixelSize(font, std::max(10, glyphSize / 2));
    font.setBold(true);
    name->setFont(font);
    name->setStyleSheet(QStringLiteral("color: #0069A6;"));
    row->addStretch(1);
    row->addWidget(glyph, 0, Qt::AlignVCenter);
    row->addWidget(name, 0, Qt::AlignVCenter);
    row->addStretch(1);
    return logo;
}

QString withoutCommas(QString name) {
    return name.remove(QLatin1Char(','));
}

// The frame's styles have the same family, size and weight in both themes; colours come
// from the palette (or are the styles' own fixed grey), so a live theme change reaches them.
const AppTextTheme& frameStyles() {
    static const AppTextTheme styles = AppTextTheme::fromBrightness(Brightness::light);
    return styles;
}

void setFootnoteStyle(QWidget* widget) {
    widget->setFont(frameStyles().footnote.fixedFont());
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, frameStyles().footnote.color);
    widget->setPalette(palette);
}

// A label of at most `maxLines` lines at its width: a text that needs more is cut at the end of
// the last line with an ellipsis. Breaks fall between words, or anywhere within a word (or a
// name whose spaces were made unbreakable) too long for a line.
class LinesLabel : public QLabel {
public:
    LinesLabel(QString text, int maxLines)
        : m_full(std::move(text))
        , m_maxLines(maxLines) {
        setTextFormat(Qt::PlainText);
        setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        setText(m_full);
    }

protected:
    void resizeEvent(QResizeEvent* event) override {
        QLabel::resizeEvent(event);
        refit();
    }
    // The frame gives its heading its style after building it.
    void changeEvent(QEvent* event) override {
        QLabel::changeEvent(event);
        if (event->type() == QEvent::FontChange) {
            refit();
        }
    }

private:
    void refit() {
        const QString shown = fitted(width());
        if (shown != text()) {
            setText(shown);
            updateGeometry();
        }
    }
    QString fitted(int width) const {
        if (width <= 0 || m_full.isEmpty()) {
            return m_full;
        }
        QTextLayout layout(m_full, font());
        QTextOption option;
        option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        layout.setTextOption(option);
        QStringList lines;
        int lastStart = 0;
        layout.beginLayout();
        for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
            line.setLineWidth(width);
            if (lines.size() + 1 == m_maxLines) {
                lastStart = line.textStart();
                break;
            }
            lines << m_full.mid(line.textStart(), line.textLength());
            lastStart = line.textStart() + line.textLength();
        }
        layout.endLayout();
        if (lastStart < m_full.size()) {
            lines << QFontMetrics(font()).elidedText(m_full.mid(lastStart), Qt::ElideRight, width);
        }
        return lines.join(QLatin1Char('\n'));
    }

    QString m_full;
    int m_maxLines;
};

constexpr QSize kBrandImage{300, 60};

} // namespace

WelcomeTapArea::WelcomeTapArea(std::function<void()> onTap, double radius, QWidget* parent)
    : QWidget(parent)
    , m_onTap(std::move(onTap))
    , m_ripple(new InkRipple(this)) {
    setCursor(Qt::PointingHandCursor);
    m_ripple->setShape([this, radius] {
        QPainterPath path;
        path.addRoundedRect(QRectF(rect()), radius, radius);
        return path;
    });
}

void WelcomeTapArea::mousePressEvent(QMouseEvent* event) {
    event->accept();
}

void WelcomeTapArea::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && m_onTap) {
        m_onTap();
    }
}

void WelcomeTapArea::paintEvent(QPaintEvent*) {
    // Under the check box and the text, which paint over their parent.
    QPainter painter(this);
    m_ripple->paint(painter);
}

BrandLogo::BrandLogo(int height, int glyphSize, std::optional<QString> address, QWidget* parent)
    : QWidget(parent)
    , m_address(address && !address->isEmpty() ? std::move(address) : std::nullopt)
    , m_product(productLogo(height, glyphSize))
    , m_brand(new QLabel) {
    setFixedHeight(height);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    m_brand->setObjectName(QStringLiteral("brand_logo"));
    m_brand->setFixedSize(kBrandImage);
    m_brand->setAlignment(Qt::AlignCenter);
    row->addWidget(m_product, 1);
    row->addWidget(m_brand, 0, Qt::AlignCenter);
    if (m_address) {
        if (AvatarPictureSource* source = AvatarPictureSource::installed()) {
            connect(source, &AvatarPictureSource::pictureReady, this, [this](const QString& ready) {
                if (ready == *m_address) {
                    crossFade(this, [this] { refresh(); });
                }
            });
        }
    }
    refresh();
}

void BrandLogo::decodeProductMark() {
    (void)productMark();
}

bool BrandLogo::showsBrandImage() const {
    return !m_brand->isHidden();
}

void BrandLogo::refresh() {
    QImage picture;
    if (AvatarPictureSource* source = AvatarPictureSource::installed(); source && m_address) {
        picture = source->picture(*m_address);
    }
    if (picture.isNull()) {
        m_brand->hide();
        m_product->show();
        return;
    }
    const qreal ratio = devicePixelRatioF();
    QPixmap pixmap = QPixmap::fromImage(
        picture.scaled(kBrandImage * ratio, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    pixmap.setDevicePixelRatio(ratio);
    m_brand->setPixmap(pixmap);
    m_product->hide();
    m_brand->show();
}

TrickyButton::TrickyButton(QWidget* child, int count, int windowMs, std::function<void()> trigger,
                           QWidget* parent)
    : QWidget(parent)
    , m_count(count)
    , m_remaining(count)
    , m_windowMs(windowMs)
    , m_trigger(std::move(trigger)) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(child);
    child->setAttribute(Qt::WA_TransparentForMouseEvents);
}

bool TrickyButton::seriesExpired() const {
    return !m_lastTapMs || Clock::bootMs() - *m_lastTapMs > m_windowMs;
}

int TrickyButton::remainingTaps() const {
    return seriesExpired() ? m_count : m_remaining;
}

void TrickyButton::tap() {
    if (seriesExpired()) {
        m_remaining = m_count;
    }
    m_lastTapMs = Clock::bootMs();
    --m_remaining;
    if (m_remaining < 1) {
        m_remaining = m_count;
        m_lastTapMs.reset();
        if (m_trigger) {
            m_trigger();
        }
    }
}

void TrickyButton::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) {
        tap();
    }
}

WelcomeHeadline::WelcomeHeadline(const QString& name, const std::optional<QString>& avatarUrl,
                                 QWidget* parent)
    : QWidget(parent)
    , m_name(withoutCommas(name))
    , m_avatar(new AppLabeledAvatar(32)) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    auto* line = new QLabel(signInText(QStringLiteral("label.head.signIn_password_line")));
    line->setTextFormat(Qt::PlainText);
    auto* avatar = m_avatar;
    avatar->setName(m_name);
    avatar->setImageAddress(ImageUtils::isNullOrDefault(avatarUrl) ? std::nullopt : avatarUrl);
    // One line, cut with an ellipsis where the row ends.
    auto* nameLabel = new LinesLabel(m_name, 1);
    nameLabel->setObjectName(QStringLiteral("headline_name"));
    row->addWidget(line);
    row->addWidget(avatar);
    row->addWidget(nameLabel, 1);
}

WelcomeSwitchUserBar::WelcomeSwitchUserBar(const std::optional<AppUserEntity>& user,
                                           std::function<void()> onSwitchUser, QWidget* parent)
    : QWidget(parent)
    , m_switch(new QToolButton) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 40);
    auto* row = new QHBoxLayout;
    auto* line = new QLabel(signInText(QStringLiteral("label.head.signIn_password_line")));
    line->setObjectName(QStringLiteral("switch_user_line"));
    // The theme's display-large style at 32, in the colour of its medium body text.
    TextStyle bigStyle = currentTheme().toolkitText.displayLarge;
    bigStyle.size = 32;
    const QFont big = bigStyle.font();
    line->setFont(big);
    const auto bodyMediumColor = [](const AppThemeData& theme) { return theme.toolkitText.bodyMedium.color; };
    followThemedText(line, bodyMediumColor);
    auto* avatar = new AppLabeledAvatar(40);
    if (user) {
        avatar->setName(user->formattedName());
        avatar->setImageAddress(avatarPictureAddress(user->avatar));
        avatar->setPresence(user->presenceStatus, true);
    }
    m_switch->setText(signInText(QStringLiteral("cta.switch_user")));
    // Its size is fixed against the desktop's text size.
    QFont switchFont = appFont(QStringLiteral("Metropolis"), 16, 400);
    setFixedLogicalPixelSize(switchFont, 16);
    m_switch->setFont(switchFont);
    m_switch->setAutoRaise(true);
    connect(m_switch, &QToolButton::clicked, this, [onSwitchUser] {
        if (onSwitchUser) {
            onSwitchUser();
        }
    });
    row->addWidget(line);
    row->addSpacing(16);
    row->addWidget(avatar);
    row->addStretch(1);
    row->addWidget(m_switch);
    column->addLayout(row);
    QString name = user ? user->displayName : QString();
    auto* nameLabel = new LinesLabel(name.replace(QLatin1Char(' '), QChar(0x00A0)), 2);
    nameLabel->setObjectName(QStringLiteral("switch_user_name"));
    nameLabel->setFont(big);
    followThemedText(nameLabel, bodyMediumColor);
    column->addSpacing(8);
    column->addWidget(nameLabel);
}

void WelcomeSwitchUserBar::setSwitchVisible(bool visible) {
    m_switch->setVisible(visible);
}

WelcomeContainer::WelcomeContainer(QWidget* body, Options options, QWidget* parent)
    : QWidget(parent)
    , m_options(std::move(options)) {
    // The page scrolls when the window is shorter than the frame's content, which keeps its
    // natural height: the logo, the header, the body and the footer never overlap.
    auto* page = new QWidget;
    page->setObjectName(QStringLiteral("welcomePage"));
    auto* outer = new QHBoxLayout(page);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* column = new QWidget;
    column->setFixedWidth(400);
    outer->addStretch(1);
    outer->addWidget(column);
    outer->addStretch(1);
    m_page = new PageLayout({page});
    m_page->setObjectName(QStringLiteral("welcomeScroll"));
    auto* frame = new QVBoxLayout(this);
    frame->setContentsMargins(0, 0, 0, 0);
    frame->addWidget(m_page);
    auto* layout = new QVBoxLayout(column);
    layout->setContentsMargins(0, 16, 0, 0);
    layout->setSpacing(0);

    if (m_options.brandLogoUrl && m_options.brandLogoUrl->isEmpty()) {
        m_options.brandLogoUrl.reset();
    }
    m_logo = new BrandLogo(80, 60, m_options.brandLogoUrl);
    layout->addWidget(m_logo);
    layout->addSpacing(64);

    auto* header = new QWidget;
    header->setFixedHeight(m_options.headerHeight);
    auto* headerRow = new QHBoxLayout(header);
    headerRow->setContentsMargins(0, 0, 0, 0);
    headerRow->setSpacing(8);
    if (!m_options.backDisabled) {
        m_back = new QToolButton;
        m_back->setObjectName(QStringLiteral("back"));
        AppIcons::apply(m_back, MaterialIcon::arrowBack, 24, QColor::fromRgba(0xFF0069A6));
        m_back->setAutoRaise(true);
        // The glyph alone, without the tool button's own margins: the heading stands 8 from it.
        m_back->setFixedSize(24, 24);
        connect(m_back, &QToolButton::clicked, this, [this] {
            if (m_options.backAction) {
                m_options.backAction();
            } else if (auto* navigator = Navigator::of(this)) {
                navigator->maybePop();
            }
        });
        headerRow->addWidget(m_back);
    }
    // The heading in the headline style, its colour too (the lock frame's own text colour is
    // another); a title view (the name headline) takes it as well.
    const QFont headline = frameStyles().headline.fixedFont();
    const auto headlineColor = [](const AppThemeData& theme) { return theme.textTheme.headline.color; };
    if (m_options.titleView) {
        m_options.titleView->setFont(headline);
        followThemedText(m_options.titleView, headlineColor);
        headerRow->addWidget(m_options.titleView, 1);
    } else if (m_options.title) {
        m_title = new QLabel(*m_options.title);
        m_title->setObjectName(QStringLiteral("title"));
        m_title->setTextFormat(Qt::PlainText);
        m_title->setFont(headline);
        followThemedText(m_title, headlineColor);
        headerRow->addWidget(m_title, 1);
    } else {
        headerRow->addStretch(1);
    }
    layout->addWidget(header);
    layout->addSpacing(16);
    layout->addWidget(body, 1);

    if (m_options.brandLogoUrl) {
        layout->addSpacing(16);
        m_footerLogo = new BrandLogo(24, 21, std::nullopt);
        layout->addWidget(m_footerLogo);
        layout->addSpacing(16);
    }

    // The check box and its text in one tappable area: a tap on either flips the value.
    m_autoStartArea = new WelcomeTapArea([this] { toggleAutoStart(); }, 8);
    m_autoStartArea->setObjectName(QStringLiteral("autostartArea"));
    auto* autoStartLayout = new QHBoxLayout(m_autoStartArea);
    autoStartLayout->setContentsMargins(4, 4, 4, 4);
    autoStartLayout->setSpacing(0);
    m_autoStartBox = new RoundCheckBox;
    m_autoStartBox->setObjectName(QStringLiteral("autostart"));
    m_autoStartBox->setCheckable(true);
    connect(m_autoStartBox, &QAbstractButton::clicked, this, [this] { toggleAutoStart(); });
    auto* autoStartText = new QLabel(signInText(QStringLiteral("label.autostart")));
    autoStartText->setObjectName(QStringLiteral("autostartText"));
    autoStartText->setFont(frameStyles().link.font());
    QFont regular = autoStartText->font();
    regular.setWeight(QFont::Normal);
    autoStartText->setFont(regular);
    // In the colour of the theme's medium body text.
    followThemedText(autoStartText,
                     [](const AppThemeData& theme) { return theme.toolkitText.bodyMedium.color; });
    autoStartLayout->addWidget(m_autoStartBox);
    autoStartLayout->addSpacing(8);
    autoStartLayout->addWidget(autoStartText);
    autoStartLayout->addSpacing(8);
    layout->addWidget(m_autoStartArea, 0, Qt::AlignHCenter);

    // The rights line: the copyright, then the privacy policy as a link of its own
    // that opens the browser.
    auto* rightsRow = new QWidget;
    rightsRow->setObjectName(QStringLiteral("OrvoRightsFooter"));
    auto* rightsLayout = new QHBoxLayout(rightsRow);
    rightsLayout->setContentsMargins(0, 0, 0, 0);
    rightsLayout->setSpacing(0);
    auto* rights =
        new QLabel(signInText(QStringLiteral("label.copyright"),
                              {{QStringLiteral("year"), QString::number(QDate::currentDate().year())}}) +
                   QLatin1Char(' '));
    rights->setTextFormat(Qt::PlainText);
    setFootnoteStyle(rights);
    // The link is drawn in the theme's primary colour. A label fixes its link colour when it reads
    // its text, so the text is set again at each change of the theme.
    auto* privacy = new QLabel;
    followTheme(privacy, [privacy, caption = signInText(QStringLiteral("cta.side_menu.privacyPolicy"))](
                             const AppThemeData& theme) {
        privacy->setText(
            QStringLiteral("<a href=\"privacy\" style=\"text-decoration: none; color: %1;\">%2</a>")
                .arg(theme.primaryColor.name(), caption.toHtmlEscaped()));
    });
    privacy->setObjectName(QStringLiteral("privacyPolicy"));
    privacy->setFont(frameStyles().footnote.fixedFont());
    privacy->setTextFormat(Qt::RichText);
    privacy->setTextInteractionFlags(Qt::LinksAccessibleByMouse);
    privacy->setCursor(Qt::PointingHandCursor);
    connect(privacy, &QLabel::linkActivated, this, [] {
        runDetached(PrivacyPolicyModal::show(), QStringLiteral("Opening the privacy policy failed"));
    });
    rightsLayout->addStretch(1);
    rightsLayout->addWidget(rights);
    rightsLayout->addWidget(privacy);
    rightsLayout->addStretch(1);
    layout->addSpacing(8);
    layout->addWidget(rightsRow);
    layout->addSpacing(8);

    auto* versionLabel = new QLabel(appVersionText());
    versionLabel->setObjectName(QStringLiteral("versionText"));
    versionLabel->setAlignment(Qt::AlignCenter);
    setFootnoteStyle(versionLabel);
    m_version = new TrickyButton(versionLabel, 5, 1000, [this] {
        if (m_options.onVersionGesture) {
            m_options.onVersionGesture(*this);
        }
    });
    m_version->setObjectName(QStringLiteral("version"));
    // As wide as the version text: taps beside it are not the gesture's.
    layout->addWidget(m_version, 0, Qt::AlignHCenter);
    layout->addSpacing(24);
    // A press on the page's empty space takes the focus (and the caret) away from the fields.
    new KeyboardDismisser(this);
}

void WelcomeContainer::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (!m_autoStartRead) {
        m_autoStartRead = true;
        QTimer::singleShot(0, this, [this] { refreshAutoStart(); });
    }
}

void WelcomeContainer::refreshAutoStart() {
    m_autoStart = DesktopUtils::getAutoStartType() != AutoStartType::none;
    m_autoStartBox->setChecked(m_autoStart);
}

void WelcomeContainer::toggleAutoStart() {
    const bool value = !m_autoStart;
    AppLog::info(QStringLiteral("Change auto start to: ") +
                 (value ? QStringLiteral("true") : QStringLiteral("false")));
    bool done = false;
    if (value) {
        done = DesktopUtils::addUserAutoStart();
    } else if (DesktopUtils::getAutoStartType() == AutoStartType::machine) {
        m_autoStartBox->setChecked(m_autoStart);
        if (auto* navigator = Navigator::of(this)) {
            AlertModal::Options alert;
            alert.message = QStringLiteral("message.autostart_cannot_remove.message");
            alert.useTranslate = true;
            runDetached(
                AlertModal::show(*navigator, QStringLiteral("message.autostart_cannot_remove.title"), alert),
                QStringLiteral("Showing the autostart alert failed"));
        }
        return;
    } else {
        done = DesktopUtils::removeUserAutoStart();
    }
    if (done) {
        m_autoStart = value;
    } else {
        AppLog::error(QStringLiteral("Failed to change auto start"));
    }
    m_autoStartBox->setChecked(m_autoStart);
}

} // namespace orvo
