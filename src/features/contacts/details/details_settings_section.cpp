/*
 * Builds the settings block and the subject line of a conversation's details. Both work on flags
 * owned elsewhere: a tap changes a flag, and listeners on that flag bring the widgets up to date,
 * so a change made from another place shows in the same way. The flags are held by reference and
 * must outlive these widgets. Sizes, text cutting and painting of the subject come from one layout
 * routine, which keeps the measured height and the drawn lines in step.
 */
#include "features/contacts/details/details_settings_section.h"

#include "ui/theme/app_icons.h"
#include "ui/theme/app_theme.h"
#include "ui/widgets/form_controls.h"
#include "ui/widgets/interaction.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QTextLayout>
#include <QVBoxLayout>

namespace orvo {

namespace {

constexpr char16_t kDetailsSettingsSectionStarBorder = 0xE83A;
constexpr char16_t kMute = 0xE7F6; // notifications_off
constexpr char16_t kArchive = 0xE149;
constexpr char16_t kUpload = 0xE2C3; // cloud_upload
constexpr char16_t kExpandLess = 0xE5CE;
constexpr char16_t kExpandMore = 0xE5CF;
const QColor kRed(0xE5, 0x39, 0x35);

// A scheme may leave secondaryContainer unset, which shows as an invalid colour; secondary then
// takes its place.
QColor subjectLabelColor() {
    const ColorScheme& scheme = currentTheme().scheme;
    return scheme.secondaryContainer.isValid() ? scheme.secondaryContainer : scheme.secondary;
}

} // namespace

DetailsSettingsSectionItem::DetailsSettingsSectionItem(char16_t icon, const QString& title, QWidget* trailing,
                                                       std::optional<QColor> color,
                                                       std::function<void()> onTap, QWidget* parent)
    : QWidget(parent)
    , m_trailing(trailing)
    , m_onTap(std::move(onTap)) {
    setObjectName(QStringLiteral("settingsRow"));
    setFixedHeight(50);
    // Tested on the member, since the parameter has been moved from by now.
    if (m_onTap) {
        setCursor(Qt::PointingHandCursor);
    }
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    m_glyph = new QLabel(this);
    row->addWidget(m_glyph);
    m_title = new QLabel(title, this);
    m_title->setTextFormat(Qt::PlainText);
    // The section's rows grow by half of the desktop's larger text.
    QFont font = m_title->font();
    setLogicalPixelSize(font, 14, 0.5);
    m_title->setFont(font);
    m_title->setContentsMargins(16, 0, 16, 0);
    row->addWidget(m_title, 1);
    if (m_trailing != nullptr) {
        m_trailing->setParent(this);
        row->addWidget(m_trailing);
    }
    // A fixed colour (delete's red) stays; the others follow a switch between light and dark.
    const auto paint = [this, icon, color] {
        const QColor shown =
            !m_onTap ? currentTheme().hintColor : color.value_or(currentTheme().textTheme.body.color);
        m_glyph->setPixmap(AppIcons::icon(icon, 24, shown).pixmap(24, 24));
        m_title->setStyleSheet(QStringLiteral("color: %1;").arg(shown.name()));
    };
    paint();
    connect(&AppTheme::instance(), &AppTheme::changed, this, paint);
}

// Acts on release, so a press that is dragged off the row before letting go does nothing. A press
// that the trailing switch handles itself doesn't arrive here, which keeps one click from toggling
// the flag twice.
void DetailsSettingsSectionItem::mouseReleaseEvent(QMouseEvent* event) {
    QWidget::mouseReleaseEvent(event);
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && m_onTap) {
        m_onTap();
    }
}

DetailsSettingsSection::DetailsSettingsSection(ObservableFlag& starred, ObservableFlag& muted,
                                               ObservableFlag& archive, ObservableFlag& expanded,
                                               Actions actions, QWidget* parent)
    : QWidget(parent)
    , m_starred(starred)
    , m_muted(muted)
    , m_archiveFlag(archive)
    , m_expanded(expanded)
    , m_actions(std::move(actions)) {
    setObjectName(QStringLiteral("detailsSettings"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(16, 0, 16, 0);
    column->setSpacing(0);
    auto* titleRow = new QHBoxLayout;
    auto* title = new QLabel(uiText(QStringLiteral("label.title.settings")), this);
    title->setTextFormat(Qt::PlainText);
    QFont font = title->font();
    font.setBold(true);
    title->setFont(font);
    titleRow->addWidget(title, 1);
    m_toggle = new QPushButton(this);
    m_toggle->setObjectName(QStringLiteral("settingsToggle"));
    m_toggle->setFlat(true);
    // Puts the arrow icon after the text instead of before it.
    m_toggle->setLayoutDirection(Qt::RightToLeft);
    connect(m_toggle, &QPushButton::clicked, this, [this] { m_expanded.toggle(); });
    connect(&AppTheme::instance(), &AppTheme::changed, this, [this] { render(); });
    titleRow->addWidget(m_toggle);
    column->addLayout(titleRow);

    m_favorite = flagSwitch(m_starred);
    m_mute = flagSwitch(m_muted);
    m_archive = flagSwitch(m_archiveFlag);
    // The order of these calls matters: render() shows or hides rows by their index, so the three
    // switch rows must stay first.
    const auto add = [&](DetailsSettingsSectionItem* row) {
        m_rows.push_back(row);
        column->addWidget(row);
    };
    // A tap on the row changes just the flag; the switch follows through the listener set in
    // flagSwitch.
    add(new DetailsSettingsSectionItem(
        kDetailsSettingsSectionStarBorder, uiText(QStringLiteral("cta.favorite_conversation")), m_favorite,
        std::nullopt, [this] { m_starred.toggle(); }, this));
    add(new DetailsSettingsSectionItem(
        kMute, uiText(QStringLiteral("cta.mute_conversation")), m_mute, std::nullopt,
        [this] { m_muted.toggle(); }, this));
    add(new DetailsSettingsSectionItem(
        kArchive, uiText(QStringLiteral("cta.archive_conversation")), m_archive, std::nullopt,
        [this] { m_archiveFlag.toggle(); }, this));
    // An empty action makes the row read as disabled, because the item tests the function it is
    // given.
    add(new DetailsSettingsSectionItem(kUpload, uiText(QStringLiteral("cta.upload_to_emr")), nullptr,
                                       std::nullopt, m_actions.uploadToEmr, this));
    add(new DetailsSettingsSectionItem(MaterialIcon::print, uiText(QStringLiteral("cta.print")), nullptr,
                                       std::nullopt, m_actions.print, this));
    add(new DetailsSettingsSectionItem(MaterialIcon::delete_,
                                       uiText(QStringLiteral("cta.conversation.delete")), nullptr, kRed,
                                       m_actions.deleteConversation, this));

    // Only these two flags change what render() draws. Favourite and mute need no listener here,
    // as their switches have their own.
    m_listeners.push_back(m_archiveFlag.listen([this](bool) { render(); }));
    m_listeners.push_back(m_expanded.listen([this](bool) { render(); }));
    // Comes last: it touches the toggle, the switches and the rows, which must exist by then.
    render();
}

// Ties a switch to a flag in both directions. Setting the switch from the listener doesn't loop
// back, since clicked is emitted for user clicks and not for setChecked. The flag is captured by
// reference.
SlidingSwitch* DetailsSettingsSection::flagSwitch(ObservableFlag& flag) {
    auto* shown = new SlidingSwitch(this);
    shown->setChecked(flag.value());
    // A press on the switch sets the flag; the switch then shows what the flag holds.
    connect(shown, &QAbstractButton::clicked, this, [&flag, shown](bool checked) {
        flag.set(checked);
        shown->setChecked(flag.value());
    });
    m_listeners.push_back(flag.listen([shown](bool value) { shown->setChecked(value); }));
    return shown;
}

void DetailsSettingsSection::render() {
    const bool expanded = m_expanded.value();
    m_toggle->setStyleSheet(QStringLiteral("color: %1;").arg(currentTheme().primaryColor.name()));
    m_toggle->setText(uiText(expanded ? QStringLiteral("label.view_less") : QStringLiteral("label.viewAll")));
    m_toggle->setIcon(AppIcons::icon(expanded ? kExpandLess : kExpandMore, 20, currentTheme().primaryColor));
    // While archived the favourite and mute switches take no input; their rows still do.
    const bool archived = m_archiveFlag.value();
    for (SlidingSwitch* inert : {m_favorite, m_mute}) {
        // Qt then delivers the press to the row beneath the switch. Dropping the focus policy also
        // keeps the keyboard from reaching it.
        inert->setAttribute(Qt::WA_TransparentForMouseEvents, archived);
        inert->setFocusPolicy(archived ? Qt::NoFocus : Qt::StrongFocus);
    }
    // Of the six rows, 0 to 2 stay visible; 3 to 5 (upload, print, delete) follow the expanded
    // flag.
    for (std::size_t i = 3; i < m_rows.size(); ++i) {
        m_rows[i]->setVisible(expanded);
    }
}

DetailsExpandingSubject::DetailsExpandingSubject(QString subject, ObservableFlag& expanded, QWidget* parent)
    : QWidget(parent)
    , m_subject(std::move(subject))
    , m_expanded(expanded) {
    setObjectName(QStringLiteral("detailsSubject"));
    setCursor(Qt::PointingHandCursor);
    setContentsMargins(16, 16, 16, 16);
    // The height is fixed for a given width but depends on it, so a layout must ask heightForWidth
    // instead of using one constant height.
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    // The line limit changes with the flag, so the layout has to ask for the size again and the
    // minimum height must follow, or the extra lines would have no room.
    m_listener = m_expanded.listen([this](bool) {
        updateGeometry();
        setMinimumHeight(heightForWidth(width()));
        update();
    });
}

int DetailsExpandingSubject::maxLines() const {
    return m_expanded.value() ? kExpandedLines : kCollapsedLines;
}

// Measures the text for a width and, given a painter, also draws it. With 5 wrapped lines while
// collapsed, total is 5 and lines is 2; expanded, both are 5.
DetailsExpandingSubject::Laid DetailsExpandingSubject::lay(int width, QPainter* painter) const {
    const QMargins margins = contentsMargins();
    // Keeps the line width positive when the widget is narrower than its margins.
    const int textWidth = std::max(1, width - margins.left() - margins.right());
    const QString label = uiText(QStringLiteral("label.conversation.subject"));
    const QString text = label + m_subject;
    QTextLayout layout(text, font());
    QTextCharFormat bold;
    bold.setFontWeight(QFont::Bold);
    bold.setForeground(subjectLabelColor());
    QTextCharFormat plain;
    plain.setForeground(currentTheme().textTheme.body.color);
    // The ranges adjoin: with a label of 9 characters and a subject of 20, bold covers 0 to 8 and
    // plain starts at 9 for 20 characters.
    layout.setFormats({QTextLayout::FormatRange{0, static_cast<int>(label.size()), bold},
                       QTextLayout::FormatRange{static_cast<int>(label.size()),
                                                static_cast<int>(m_subject.size()), plain}});
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    Laid laid;
    qreal y = 0;
    const int limit = maxLines();
    const QFontMetricsF metrics(font());
    // Lines past the limit are laid out too, because the total tells whether the text is cut.
    while (true) {
        QTextLine line = layout.createLine();
        if (!line.isValid()) {
            break;
        }
        line.setLineWidth(textWidth);
        line.setPosition(QPointF(0, y));
        y += line.height();
        ++laid.total;
    }
    layout.endLayout();
    laid.lines = std::min(laid.total, limit);
    // Two lines at a spacing of 17.2 give 34.4, rounded up to 35; with margins of 16 above and
    // below the height is 67.
    laid.height =
        static_cast<int>(std::ceil(laid.lines * metrics.lineSpacing())) + margins.top() + margins.bottom();
    if (painter != nullptr) {
        const QPointF origin(margins.left(), margins.top());
        for (int i = 0; i < laid.lines; ++i) {
            const QTextLine line = layout.lineAt(i);
            if (i + 1 == laid.lines && laid.total > laid.lines) {
                // The last shown line takes the rest of the text, cut with an ellipsis.
                const int start = line.textStart();
                // Collapses line breaks and runs of spaces, so that the rest can be drawn as a
                // single line.
                const QString rest = text.mid(start).simplified();
                const QString cut = metrics.elidedText(rest, Qt::ElideRight, textWidth);
                // The cut line is drawn in one colour and the widget's font, taken from where it
                // starts: if that is still inside the label, it gets the label's colour.
                painter->setPen(start < label.size() ? subjectLabelColor()
                                                     : currentTheme().textTheme.body.color);
                // drawText places text by its baseline, hence the ascent added to the line's top.
                painter->drawText(QPointF(origin.x(), origin.y() + line.y() + metrics.ascent()), cut);
            } else {
                line.draw(painter, origin);
            }
        }
    }
    return laid;
}

int DetailsExpandingSubject::shownLines() const {
    return lay(width(), nullptr).lines;
}

bool DetailsExpandingSubject::elided() const {
    const Laid laid = lay(width(), nullptr);
    return laid.total > laid.lines;
}

int DetailsExpandingSubject::heightForWidth(int width) const {
    return lay(width, nullptr).height;
}

QSize DetailsExpandingSubject::sizeHint() const {
    // Before the first layout the width may be 0, which would wrap the text at nearly each
    // character; 320 stands in until then.
    const int width = this->width() > 0 ? this->width() : 320;
    return {width, heightForWidth(width)};
}

void DetailsExpandingSubject::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // A narrower widget can wrap into more lines, so the minimum height is worked out anew for
    // each width.
    setMinimumHeight(heightForWidth(width()));
}

void DetailsExpandingSubject::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    lay(width(), &painter);
    // The bottom divider of the section.
    painter.setPen(currentTheme().divider);
    painter.drawLine(0, height() - 1, width(), height() - 1);
}

// Changes the shared flag and leaves resizing and repainting to the listener from the constructor.
void DetailsExpandingSubject::mouseReleaseEvent(QMouseEvent* event) {
    QWidget::mouseReleaseEvent(event);
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) {
        m_expanded.toggle();
    }
}

} // namespace orvo
