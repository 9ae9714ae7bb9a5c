/*
 * Shows and drives two modal pages: one that ends a visit, with a card each for the receiver and
 * the caregiver, and one on which a signature is drawn. The drawing page writes its outcome into a
 * shared optional and removes its own route; the waiting coroutine then copies image and signer
 * into the first page and renders it again. Completing takes a position, looks up the patient,
 * checks the signatures and passes them to the visit path cubit, and the page closes only after
 * the success dialog. The page coroutines are static and hold QPointers, since a page can be
 * destroyed while they wait.
 */
#include "features/visit_path/visit_path_complete_visit.h"

#include "features/app_services/geo_location_state_mixin.h"
#include "features/visit_path/widgets/signature_pad.h"
#include "features/visit_path/widgets/visit_timer_widgets.h"
#include "foundation/async/detached.h"
#include "foundation/i18n/plural_helpers.h"
#include "foundation/i18n/translations.h"
#include "foundation/log/app_log.h"
#include "foundation/time/clock.h"
#include "foundation/utils/date_time_util.h"
#include "ui/dialogs/conversation_dialogs.h"
#include "ui/dialogs/dialog_kit.h"
#include "ui/frames/screen_frames.h"
#include "ui/sheets/action_sheet.h"
#include "ui/theme/app_icons.h"
#include "ui/theme/app_theme.h"
#include "ui/theme/themed_background.h"
#include "ui/widgets/interaction.h"
#include "ui/widgets/outside_text.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QProgressBar>
#include <QPushButton>
#include <QResizeEvent>
#include <QScrollArea>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include <exception>

namespace orvo {
namespace {

// The signer sheet lists its rows in this order, with unableToSign last, so its red row follows
// the blue ones.
constexpr SignatoryRelationship kRelationships[] = {SignatoryRelationship::familyMember,
                                                    SignatoryRelationship::legalGuardian,
                                                    SignatoryRelationship::self,
                                                    SignatoryRelationship::representative,
                                                    SignatoryRelationship::blind,
                                                    SignatoryRelationship::impaired,
                                                    SignatoryRelationship::otherRelationship,
                                                    SignatoryRelationship::unableToSign};

// The complete-visit and signature screens' texts, and the signer sheet's, grow by a fifth of the
// desktop's larger text.
constexpr double kCompleteVisitTextDamping = 0.2;

// The size is given twice: visitPathFont builds the font, and setLogicalPixelSize then sets the
// size again with the damping of these screens.
QFont completeVisitFont(double size, int weight = 400) {
    QFont font = visitPathFont(size, weight);
    setLogicalPixelSize(font, size, kCompleteVisitTextDamping);
    return font;
}

// The trailing "visit schedules" action, in the screens' damping.
QPushButton* schedulesAction() {
    auto* schedules = new QPushButton(uiText(QStringLiteral("cta.visit_schedule")));
    schedules->setObjectName(QStringLiteral("visitSchedulesAction"));
    schedules->setFlat(true);
    schedules->setFont(completeVisitFont(14));
    return schedules;
}

// In `color`, again at every change of the theme.
QLabel* centred(QWidget* parent, double size, ThemeColor color, int weight = 400) {
    auto* label = new QLabel(parent);
    // Names and service descriptions come from data, so markup in them must show as typed and not
    // be rendered.
    label->setTextFormat(Qt::PlainText);
    label->setAlignment(Qt::AlignCenter);
    label->setWordWrap(true);
    label->setFont(completeVisitFont(size, weight));
    // The lambda owns its copy of the colour because it runs again after this function has
    // returned. HexArgb keeps the alpha of a translucent theme colour in the style sheet.
    followThemedStyleSheet(label, [color = std::move(color)](const AppThemeData& theme) {
        return QStringLiteral("color: %1;").arg(color.in(theme).name(QColor::HexArgb));
    });
    return label;
}

// The date and the from time come from the schedule's expected start, while the till time is the
// actual end. A visit planned from 09:00 to 10:00 that ended at 10:20 therefore reads as 09:00 to
// 10:20.
QString completedOn(const VisitScheduleEntity& schedule, const QDateTime& till) {
    return uiText(
        QStringLiteral("cta.scheduled_visit_completed_on"),
        {{QStringLiteral("date"), DateTimeUtil::formatDateYear(schedule.expectedStartTimeLocal())},
         {QStringLiteral("fromTime"), DateTimeUtil::formatTimeAmPm(schedule.expectedStartTimeLocal())},
         {QStringLiteral("tillTime"), DateTimeUtil::formatTimeAmPm(till.toLocalTime())}});
}

// Without a translations instance the bare key is returned, so a caller gets some text in either
// case.
QString pluralStringText(const QString& key, const QString& name) {
    if (!Translations::hasInstance()) {
        return key;
    }
    return pluralString(*Translations::instance(), key, name);
}

// Finds the route by comparing content pointers, so a page can remove its own route even when
// another one lies above it. Null means the content is no longer on the navigator, and callers
// then remove nothing.
RoutePtr routeOf(Navigator& navigator, const QWidget* content) {
    for (const RoutePtr& route : navigator.routes()) {
        if (route->content() == content) {
            return route;
        }
    }
    return nullptr;
}

// The theme's disabled colour behind pads and signatures.
QColor padBackground() {
    return currentTheme().disabled;
}

} // namespace

void showVisitPathCompleteVisit(const VisitPathScreenContext& context, const QDateTime& endVisitDateTime) {
    VisitPathCompleteVisit::show(context, endVisitDateTime);
}

// The key is put together at run time, so a search for a full key does not lead here. A new
// relationship needs a text under the matching suffix.
QString signatoryCaption(SignatoryRelationship relationship) {
    // Text keys:
    // label.signatory_relationship_{family_member,legal_guardian,self,representative,blind,impaired,other_relationship,unable_to_sign}
    return uiText(QStringLiteral("label.signatory_relationship_") + toValue(relationship));
}

// Each row carries the relationship's string value, which comes back as the sheet's result and is
// turned into the enum again. A value added to the enum appears here only once it is also in
// kRelationships.
Task<std::optional<SignatoryRelationship>> showVisitPathReceiverSignerSheet(Navigator& navigator) {
    ActionSheetSpec spec;
    spec.title = uiText(QStringLiteral("cta.select_signer"));
    spec.titlePixelSize = 14;
    spec.settings.name = QStringLiteral("VisitPathReceiverSignerSheet");
    const QColor blue = QColor::fromRgba(kActionSheetBlue);
    for (SignatoryRelationship relationship : kRelationships) {
        ActionSheetRow row{signatoryCaption(relationship), toValue(relationship)};
        row.color = relationship == SignatoryRelationship::unableToSign ? QColor(Qt::red) : blue;
        row.textScaleDamping = kCompleteVisitTextDamping;
        spec.rows << row;
    }
    // The cancel row gets a caption but no value, unlike the rows above.
    ActionSheetRow cancel{uiText(QStringLiteral("cta.cancel"))};
    cancel.color = blue;
    cancel.textScaleDamping = kCompleteVisitTextDamping;
    spec.cancel = cancel;
    spec.width = 400;
    const QVariant chosen = co_await showActionSheet(navigator, spec);
    // An invalid variant means that no relationship was chosen. It must not reach the conversion
    // below, which expects one of the row values.
    if (!chosen.isValid()) {
        co_return std::nullopt;
    }
    co_return signatoryRelationshipFrom(chosen.toString());
}

// --- SignatureCard

SignatureCard::SignatureCard(QWidget* parent)
    : QAbstractButton(parent) {
    setCursor(Qt::PointingHandCursor);
    setMinimumSize(160, 200);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
}

// Decodes the PNG once here, so that painting works on a ready image. Missing bytes, and bytes
// that are no valid PNG, both give a null image, for which paintEvent draws the add-signature
// hint.
void SignatureCard::setSignature(std::optional<QByteArray> image, QString caption,
                                 std::optional<QColor> captionColor, std::optional<QColor> overlay) {
    m_image = image ? QImage::fromData(*image, "PNG") : QImage();
    m_caption = std::move(caption);
    m_captionColor = captionColor;
    m_overlay = overlay;
    update();
}

// Paints from back to front: the pad-coloured upper area, the hint or the signature, the dividing
// line, the caption, the overlay and last the outline. The clip to the rounded card holds until
// the outline, so the square fills cannot spill over the corners.
void SignatureCard::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const AppThemeData& theme = currentTheme();
    // Half a pixel of inset puts the one-pixel outline on pixel centres and inside the widget. A
    // card of 220 by 280 gets a box of 219 by 279.
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath card;
    card.addRoundedRect(box, 18, 18);
    painter.setClipPath(card);
    const QFont captionFont = completeVisitFont(18);
    // The caption strip is the text height plus 16 pixels above and below. With a text height of
    // 22 it takes 54 of the 279 pixels and leaves 225 for the upper area.
    const int captionHeight = QFontMetrics(captionFont).height() + 32;
    const QRectF upper(box.left(), box.top(), box.width(), box.height() - captionHeight);
    painter.fillRect(upper, padBackground());
    const QRectF inner = upper.adjusted(16, 16, -16, -16);
    const bool dark = theme.isDark();
    if (m_image.isNull()) {
        const QPixmap icon =
            AppIcons::pixmap(VisitPathIcon::signature, 32, dark ? Qt::white : Qt::gray, devicePixelRatioF());
        const QFont hintFont = completeVisitFont(14);
        // Icon, gap and hint are centred as one block. With a hint 17 pixels high the block is 65,
        // so it starts 32.5 above the centre, and the text begins 48 below that start, after the
        // icon and its gap.
        const int total = 32 + 16 + QFontMetrics(hintFont).height();
        const double top = inner.center().y() - total / 2.0;
        painter.drawPixmap(QPointF(inner.center().x() - 16, top), icon);
        painter.setFont(hintFont);
        painter.setPen(dark ? Qt::white : Qt::gray);
        painter.drawText(QRectF(inner.left(), top + 48, inner.width(), QFontMetrics(hintFont).height()),
                         Qt::AlignCenter, uiText(QStringLiteral("cta.add_signature")));
    } else {
        // The strokes tinted in the theme's ink.
        QImage tinted = m_image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
        {
            // The inner block ends this painter before the image is drawn below; an image should
            // not be read while a painter is still active on it.
            QPainter tint(&tinted);
            // SourceIn keeps the alpha of the strokes and replaces their colour, so a signature
            // drawn in white on the dark theme shows in black on the light one. It depends on a
            // transparent ground: an opaque image would turn into a solid rectangle.
            tint.setCompositionMode(QPainter::CompositionMode_SourceIn);
            tint.fillRect(tinted.rect(), dark ? Qt::white : Qt::black);
        }
        // Fits the whole signature without distortion. An image of 600 by 200 in an inner area of
        // 187 by 193 becomes 187 by about 62 and is centred vertically.
        const QSizeF fitted = QSizeF(tinted.size()).scaled(inner.size(), Qt::KeepAspectRatio);
        painter.drawImage(QRectF(inner.center().x() - fitted.width() / 2,
                                 inner.center().y() - fitted.height() / 2, fitted.width(), fitted.height()),
                          tinted);
    }
    painter.setPen(QPen(theme.divider, 1));
    painter.drawLine(QPointF(box.left(), upper.bottom()), QPointF(box.right(), upper.bottom()));
    painter.setFont(captionFont);
    // Without a caption colour of its own the card uses the theme's primary colour, read at each
    // paint so that it follows the theme.
    painter.setPen(m_captionColor.value_or(theme.scheme.primary));
    painter.drawText(QRectF(box.left(), upper.bottom(), box.width(), captionHeight), Qt::AlignCenter,
                     m_caption);
    // Laid over image and caption alike, but before the outline, which therefore keeps its full
    // colour.
    if (m_overlay) {
        painter.fillPath(card, *m_overlay);
    }
    // The clip runs along the very path that is stroked next and would cut off the outer half of
    // the line.
    painter.setClipping(false);
    painter.setPen(QPen(theme.divider, 1));
    painter.drawPath(card);
}

// --- VisitPathCompleteVisitSign

VisitPathCompleteVisitSign::VisitPathCompleteVisitSign(VisitPathScreenContext context,
                                                       VisitScheduleEntity schedule, QDateTime actualEnd,
                                                       bool caregiver,
                                                       std::shared_ptr<std::optional<CompletedSign>> result,
                                                       QWidget* parent)
    : QWidget(parent)
    , m_context(std::move(context))
    , m_result(std::move(result)) {
    const AppThemeData& theme = currentTheme();
    auto* body = new QWidget();
    auto* column = new QVBoxLayout(body);
    m_column = column;
    QLabel* patient = centred(body, 30, &ColorScheme::primary);
    setOutsideText(patient, schedule.patientName);
    column->addWidget(patient);
    // An empty description gets a small gap in place of a label, which would otherwise take up a
    // whole line.
    if (!schedule.serviceDescription.isEmpty()) {
        QLabel* service = centred(body, 18, &ColorScheme::onSurface);
        service->setText(schedule.serviceDescription);
        column->addWidget(service);
    } else {
        column->addSpacing(5);
    }
    QLabel* when = centred(body, 14, Qt::gray);
    when->setText(completedOn(schedule, actualEnd));
    column->addWidget(when);
    auto* divider = new QFrame(body);
    divider->setFrameShape(QFrame::HLine);
    column->addWidget(divider);
    auto* signerRow = new QHBoxLayout();
    signerRow->addWidget(new QLabel(uiText(QStringLiteral("cta.signer")), body));
    signerRow->addStretch();
    // The caregiver signs in person, so the row holds a fixed text. m_signer then stays null and
    // the signer sheet cannot be opened from this page.
    if (caregiver) {
        signerRow->addWidget(new QLabel(uiText(QStringLiteral("cta.caregiver")), body));
    } else {
        // The caption starts from the signer of a fresh CompletedSign, not from a relationship
        // picked on an earlier visit to this page.
        auto* signer = new QPushButton(signatoryCaption(m_sign.signer), body);
        signer->setFlat(true);
        // The drop-down icon follows the caption.
        signer->setLayoutDirection(Qt::RightToLeft);
        signer->setIconSize(QSize(24, 24));
        signer->setIcon(
            AppIcons::icon(MaterialIcon::arrowDropDown, 24, signer->palette().color(QPalette::ButtonText)));
        m_signer = signer;
        connect(signer, &QPushButton::clicked, this, [this] {
            runDetached(chooseSigner(this, m_context.navigator), QStringLiteral("The signer sheet failed"));
        });
        signerRow->addWidget(signer);
    }
    column->addLayout(signerRow);
    // The ink is picked once, for the theme in force when the page opens. That is enough for the
    // strokes, because SignatureCard tints them again whenever it paints.
    m_pad = new SignaturePad(theme.isDark() ? Qt::white : Qt::black, padBackground(), body);
    column->addWidget(m_pad, 0, Qt::AlignHCenter);
    auto* clear = new QToolButton(body);
    followTheme(clear, [clear](const AppThemeData& now) {
        clear->setIcon(
            QIcon(AppIcons::pixmap(VisitPathIcon::edit, 24, now.scheme.primary, clear->devicePixelRatioF())));
    });
    clear->setAutoRaise(true);
    m_clear = clear;
    connect(clear, &QToolButton::clicked, this, [this] { m_pad->clear(); });
    column->addWidget(clear, 0, Qt::AlignHCenter);
    m_done = new VisitPillButton(uiText(QStringLiteral("cta.done")), &ColorScheme::primary,
                                 &ColorScheme::onPrimary, body);
    m_done->setMinimumHeight(48);
    m_done->setOnPressed([this] { finish(); });
    column->addWidget(m_done);

    auto* schedules = schedulesAction();
    connect(schedules, &QPushButton::clicked, this, [this] { showVisitPathVisitSchedules(m_context); });
    ScreenScaffold::Options frame;
    frame.body = body;
    frame.title = uiText(caregiver ? QStringLiteral("label.title.complete_visit_sign_caregiver")
                                   : QStringLiteral("label.title.complete_visit_sign_receiver"));
    frame.actions = {schedules};
    frame.navigator = m_context.navigator.data();
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new ScreenScaffold(frame, this));
}

// Opens the page and waits until its route is gone. The page fills the shared result before it
// removes itself; going back leaves it empty, so the caller gets nullopt, as it does when the
// navigator no longer exists.
Task<std::optional<CompletedSign>> VisitPathCompleteVisitSign::show(VisitPathScreenContext context,
                                                                    VisitScheduleEntity schedule,
                                                                    QDateTime actualEnd, bool caregiver) {
    if (!context.navigator) {
        co_return std::nullopt;
    }
    auto result = std::make_shared<std::optional<CompletedSign>>();
    // The schedule goes by its id only: the route log must not hold a patient's name or address.
    const Json arguments{{"visitSchedule", schedule.id},
                         {"actualEndVisitTime", actualEnd.toString(Qt::ISODate).toStdString()},
                         {"caregiver", caregiver}};
    // The builder refers to locals of this coroutine, which live on in its frame during the wait.
    // It moves the schedule and the end time out, so it may run only once, and the route arguments
    // have to be built before it.
    co_await context.navigator->pushAndWait(
        RouteSettings{kRouteName, arguments},
        [&] {
            return new VisitPathCompleteVisitSign(context, std::move(schedule), std::move(actualEnd),
                                                  caregiver, result);
        },
        // Over the complete-visit screen, which is itself a modal page.
        RouteKind::modalPage);
    co_return *result;
}

// The result is written before the route goes, because the removal lets show() continue and read
// it. The signer comes from m_sign and the image from the pad as it is at this moment.
void VisitPathCompleteVisitSign::finish() {
    *m_result = m_sign.copyWith(std::nullopt, std::nullopt);
    (*m_result)->image = m_pad->toPngBytes();
    if (m_context.navigator) {
        // The page looks for its own route instead of popping the top one, so it cannot close a
        // page that lies above it.
        if (RoutePtr route = routeOf(*m_context.navigator, this)) {
            m_context.navigator->removeRoute(route, true);
        }
    }
}

// The multiplications come before the divisions because 3 / 4 and 35 / 100 are zero in integers. A
// page of 1000 by 800 gets a pad of 750 by 280 and gaps of 16; the lower bound of 1 keeps the pad
// from having no size in a tiny window.
void VisitPathCompleteVisitSign::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // The pad follows the screen: three quarters of its width, a little over a third of its height.
    m_pad->setFixedSize(qMax(1, width() * 3 / 4), qMax(1, height() * 35 / 100));
    // A gap of 2 % of the height above the name and under the Done button.
    const int gap = height() * 2 / 100;
    m_column->setContentsMargins(16, gap, 16, gap);
}

// Static, with a guarded pointer to the page, because the page may be gone by the time the sheet
// returns. Choosing unableToSign finishes the page at once, and any other choice only changes the
// signer that finish() will report.
Task<> VisitPathCompleteVisitSign::chooseSigner(QPointer<VisitPathCompleteVisitSign> self,
                                                QPointer<Navigator> navigator) {
    if (!navigator) {
        co_return;
    }
    const std::optional<SignatoryRelationship> chosen = co_await showVisitPathReceiverSignerSheet(*navigator);
    // A cancelled sheet leaves the signer and the caption as they were.
    if (!self || !chosen) {
        co_return;
    }
    self->m_sign.signer = *chosen;
    // The cast holds because m_signer is set in one place only, to a QPushButton, and this
    // coroutine is started by that button's click.
    static_cast<QPushButton*>(self->m_signer)->setText(signatoryCaption(*chosen));
    // Nothing has to be drawn in this case, so the result carries the relationship without an
    // image, and strokes already on the pad are dropped.
    if (*chosen == SignatoryRelationship::unableToSign) {
        *self->m_result = CompletedSign{std::nullopt, *chosen};
        if (RoutePtr route = routeOf(*navigator, self)) {
            navigator->removeRoute(route, true);
        }
    }
}

// --- VisitPathCompleteVisit

VisitPathCompleteVisit::VisitPathCompleteVisit(VisitPathScreenContext context, QDateTime endVisitDateTime,
                                               QWidget* parent)
    : QWidget(parent)
    , m_context(std::move(context))
    , m_end(std::move(endVisitDateTime)) {
    // render() selects the pages by index, so the order in which they are added matters: 0 is the
    // progress bar, 1 a blank page and 2 the body.
    m_pages = new QStackedWidget();
    auto* progress = new QWidget();
    auto* progressLayout = new QVBoxLayout(progress);
    auto* bar = new QProgressBar(progress);
    // An empty range makes Qt show a busy indicator, as there is no measurable progress.
    bar->setRange(0, 0);
    bar->setFixedWidth(120);
    progressLayout->addWidget(bar, 0, Qt::AlignCenter);
    m_pages->addWidget(progress);
    m_pages->addWidget(new QWidget());

    m_body = new QWidget();
    auto* column = new QVBoxLayout(m_body);
    column->setContentsMargins(16, 16, 16, 16);
    // The texts scroll and take the spare height, so long names or descriptions do not push the
    // cards and the button off the page.
    auto* scroll = new QScrollArea(m_body);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* texts = new QWidget();
    auto* textColumn = new QVBoxLayout(texts);
    m_patient = centred(texts, 30, &ColorScheme::primary);
    m_service = centred(texts, 18, &ColorScheme::onSurface);
    m_when = centred(texts, 14, Qt::gray);
    textColumn->addWidget(m_patient);
    textColumn->addWidget(m_service);
    textColumn->addWidget(m_when);
    textColumn->addStretch();
    scroll->setWidget(texts);
    column->addWidget(scroll, 1);
    auto* cards = new QHBoxLayout();
    cards->setSpacing(16);
    m_receiverCard = new SignatureCard(m_body);
    m_caregiverCard = new SignatureCard(m_body);
    cards->addWidget(m_receiverCard);
    cards->addWidget(m_caregiverCard);
    column->addLayout(cards);
    m_complete = new VisitPillButton(uiText(QStringLiteral("cta.complete_visit")), &ColorScheme::primary,
                                     &ColorScheme::onPrimary, m_body);
    m_complete->setMinimumHeight(52);
    column->addWidget(m_complete);
    m_pages->addWidget(m_body);
    connect(m_receiverCard, &QAbstractButton::clicked, this, [this] {
        runDetached(sign(this, m_context, false), QStringLiteral("The receiver's signature failed"));
    });
    connect(m_caregiverCard, &QAbstractButton::clicked, this, [this] {
        runDetached(sign(this, m_context, true), QStringLiteral("The caregiver's signature failed"));
    });
    m_complete->setOnPressed([this] {
        // Further presses are ignored while an attempt waits for the position or the server, so
        // the visit is not sent twice.
        if (!m_completing) {
            runDetached(complete(this, m_context), QStringLiteral("Completing the visit failed"));
        }
    });

    auto* schedules = schedulesAction();
    connect(schedules, &QPushButton::clicked, this, [this] { showVisitPathVisitSchedules(m_context); });
    ScreenScaffold::Options frame;
    frame.body = m_pages;
    frame.title = uiText(QStringLiteral("label.title.visit_path"));
    frame.actions = {schedules};
    frame.navigator = m_context.navigator.data();
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new ScreenScaffold(frame, this));

    // Without the list visitSchedule() finds nothing and the page stays blank. The load runs
    // detached, and the schedule listener below renders again once the list has arrived.
    if (m_context.schedule().state().visitSchedules.empty()) {
        runDetached(m_context.schedule().loadVisitSchedules(),
                    QStringLiteral("Loading the visit schedules failed"));
    }
    // Draws the states as they are now; the listeners below handle the later changes. Both
    // subscriptions are kept in members because their callbacks use this page.
    render();
    m_visitPathState = m_context.visitPath().listen([this](const VisitPathState&) { render(); });
    m_scheduleState = m_context.schedule().listen([this](const VisitPathScheduleState&) { render(); });
}

void VisitPathCompleteVisit::show(VisitPathScreenContext context, QDateTime endVisitDateTime) {
    if (!context.navigator) {
        return;
    }
    // The builder below moves the context away, so the navigator that is being called has to be
    // held separately. The arguments are built first for the same reason, as the end time is moved
    // too.
    QPointer<Navigator> navigator = context.navigator;
    const Json arguments{{"endVisitDateTime", endVisitDateTime.toString(Qt::ISODate).toStdString()}};
    navigator->push(
        RouteSettings{kRouteName, arguments},
        [&] { return new VisitPathCompleteVisit(std::move(context), std::move(endVisitDateTime)); },
        RouteKind::modalPage);
}

// Matches the running visit to its schedule by id. The pointer leads into the schedule cubit's
// state and must not be kept across a co_await, since a new state can replace the list. Null means
// that no visit is running or that its schedule is not in the list.
const VisitScheduleEntity* VisitPathCompleteVisit::visitSchedule() const {
    const std::optional<VisitEntity>& visit = m_context.visitPath().state().visiting;
    if (!visit) {
        return nullptr;
    }
    for (const VisitScheduleEntity& schedule : m_context.schedule().state().visitSchedules) {
        if (schedule.id == visit->visitId) {
            return &schedule;
        }
    }
    return nullptr;
}

// Chooses the page from both cubits' states and fills the body only when a schedule is there. It
// is called on every change of either state, so it must be cheap and repeatable.
void VisitPathCompleteVisit::render() {
    // A request in progress wins over everything else, so the cards cannot be clicked while the
    // cubit is completing the visit.
    if (m_context.visitPath().state().status == StateStatus::request) {
        m_pages->setCurrentIndex(0);
        return;
    }
    const VisitScheduleEntity* schedule = visitSchedule();
    // This also happens after a successful completion: the running visit has been cleared, and the
    // page is blank behind the success dialog.
    if (schedule == nullptr) {
        m_pages->setCurrentIndex(1);
        return;
    }
    m_pages->setCurrentIndex(2);
    setOutsideText(m_patient, schedule->patientName);
    m_service->setText(schedule->serviceDescription);
    m_when->setText(completedOn(*schedule, m_end));
    const bool unable = m_relationship == SignatoryRelationship::unableToSign;
    // For a receiver unable to sign, the caption turns red and the card is covered with the
    // divider colour. The card stays clickable, so another signer can still be chosen.
    m_receiverCard->setSignature(m_receiverSignature, signatoryCaption(m_relationship),
                                 unable ? std::optional<QColor>(Qt::red) : std::nullopt,
                                 unable ? std::optional<QColor>(currentTheme().divider) : std::nullopt);
    m_caregiverCard->setSignature(m_caregiverSignature, uiText(QStringLiteral("cta.caregiver")), std::nullopt,
                                  std::nullopt);
    // The caregiver's signature is needed in both cases, the receiver's only when the receiver can
    // sign. A caregiver image with unableToSign is ready, while a receiver image alone is not.
    const bool ready = unable ? m_caregiverSignature.has_value()
                              : m_caregiverSignature.has_value() && m_receiverSignature.has_value();
    // The opacity only shows whether the page is ready. A dimmed button still takes presses, which
    // is why complete() checks the signatures itself.
    m_opacity = ready ? 0.9 : 0.5;
    m_complete->setOpacity(m_opacity);
}

// Opens the drawing page for one card and stores what comes back. The page itself is looked at
// again only after the check that it still exists.
Task<> VisitPathCompleteVisit::sign(QPointer<VisitPathCompleteVisit> self, VisitPathScreenContext context,
                                    bool caregiver) {
    const VisitScheduleEntity* schedule = self->visitSchedule();
    if (schedule == nullptr) {
        co_return;
    }
    // The schedule is copied into show(), so the pointer into the cubit's state is not used after
    // the wait.
    const std::optional<CompletedSign> signed_ =
        co_await VisitPathCompleteVisitSign::show(context, *schedule, self->m_end, caregiver);
    // Going back without signing keeps the signature taken earlier.
    if (!self || !signed_) {
        co_return;
    }
    if (caregiver) {
        self->m_caregiverSignature = signed_->image;
    } else {
        // Image and relationship are replaced together. Choosing unableToSign brings no image and
        // so clears an earlier signature of the receiver.
        self->m_receiverSignature = signed_->image;
        self->m_relationship = signed_->signer;
    }
    self->render();
}

// Collects what the completion needs, sends it through the cubit and reports the outcome. Values
// still needed after the server call are copied out of the page and the states beforehand, since
// both may change or vanish during the wait.
Task<> VisitPathCompleteVisit::complete(QPointer<VisitPathCompleteVisit> self,
                                        VisitPathScreenContext context) {
    self->m_completing = true;
    // Each early return below has to call this, or the complete button would stay blocked. It
    // tests the pointer because the page may be closed by then.
    const auto finished = [&self] {
        if (self) {
            self->m_completing = false;
        }
    };
    GeoLocationStateMixin geo(*context.navigator);
    const std::optional<GeoPosition> position = co_await geo.getCurrentGeolocation(false);
    // The completion carries the place of signing, so without a position nothing is sent.
    if (!self || !position) {
        finished();
        co_return;
    }
    const std::optional<VisitEntity> visit = context.visitPath().state().visiting;
    const VisitScheduleEntity* patientSchedule = nullptr;
    // This lookup goes by patient and not by schedule id as in visitSchedule(). The first entry of
    // the patient will do, because only the name is taken from it.
    for (const VisitScheduleEntity& schedule : context.schedule().state().visitSchedules) {
        if (visit && schedule.patientId == visit->patientOrvoId) {
            patientSchedule = &schedule;
            break;
        }
    }
    if (patientSchedule == nullptr) {
        finished();
        co_return;
    }
    // The name is copied because completing the visit replaces the schedule list, after which
    // patientSchedule would point at nothing valid.
    const QString patientName = patientSchedule->patientName;
    const bool unable = self->m_relationship == SignatoryRelationship::unableToSign;
    if (!self->m_caregiverSignature || (!unable && !self->m_receiverSignature)) {
        finished();
        co_return;
    }
    // With unableToSign no receiver image is sent, whatever the page holds.
    const std::optional<QByteArray> receiver = unable ? std::nullopt : self->m_receiverSignature;
    const std::optional<QByteArray> caregiverSignature = self->m_caregiverSignature;
    const SignatoryRelationship relationship = self->m_relationship;
    // The success dialog waits for the server: signatures shown as taken must have been taken.
    bool completed = false;
    // The cubit rethrows a refusal by the server after it has emitted the failure state. It is
    // caught here so that the toast below can be shown and the page kept.
    try {
        co_await context.visitPath().completeVisit(Clock::now(), position->latitude, position->longitude,
                                                   caregiverSignature, receiver, relationship);
        completed = true;
    } catch (const std::exception& e) {
        AppLog::warn(QStringLiteral("The visit could not be completed"), LogError(e));
    }
    // Released before the toast or the dialog is awaited, so a failed attempt can be repeated at
    // once.
    finished();
    if (!context.navigator) {
        co_return;
    }
    // The page and its signatures stay in place after the toast, ready for another try without
    // signing again.
    if (!completed) {
        FlushbarOptions toast;
        co_await showFlushbarToast(*context.navigator, FlushbarType::error,
                                   QStringLiteral("message.visit_path.complete_visit_error"), toast);
        co_return;
    }
    SuccessAlertOptions options;
    options.actionText = uiText(QStringLiteral("cta.ok"));
    co_await showSuccessAlertDialog(
        *context.navigator,
        pluralStringText(QStringLiteral("message.visit_path.visit_complete.message"), patientName),
        uiText(QStringLiteral("message.visit_path.visit_complete.title")), options);
    // Page and navigator are checked once more, since either may have gone while the dialog was
    // open.
    if (self && context.navigator) {
        if (RoutePtr route = routeOf(*context.navigator, self)) {
            context.navigator->removeRoute(route);
        }
    }
}

} // namespace orvo
