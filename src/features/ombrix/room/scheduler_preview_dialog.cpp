/*
 * Shows the appointment behind a booking in a dialog that opens before the data is there. show()
 * pushes the dialog, starts the request without waiting for it and completes when the route
 * closes, so the request never holds up closing. The booking cubit reports its progress through a
 * subscription, and each state goes through render(), which switches between a busy bar, an error
 * and the appointment's details. On destruction the subscription is cancelled first and the cubit
 * is then handed to retire(), as its request may still be running.
 */
#include "features/ombrix/room/scheduler_preview_dialog.h"

#include "foundation/async/detached.h"
#include "foundation/state/retire.h"
#include "foundation/utils/date_time_util.h"
#include "ui/navigation/overlay_frame.h"
#include "ui/theme/app_icons.h"
#include "ui/theme/app_theme.h"
#include "ui/theme/themed_background.h"
#include "ui/widgets/interaction.h"
#include "ui/widgets/placeholders.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QToolButton>
#include <QVBoxLayout>

namespace orvo {
namespace {

// Material Icons code points used only here.
constexpr char16_t kBookedIcon = 0xE614;   // event_available
constexpr char16_t kTimezoneIcon = 0xE192; // access_time
// Given as red, green and blue only (67, 160, 71); this QColor constructor ignores alpha, so the
// colour is opaque.
const QColor kBookedGreen(0x43A047);

// Plain text is set explicitly because the labels show names and addresses from the service: with
// the label's own detection, a name containing tags would be drawn as formatted text.
QLabel* centred(QWidget* parent, double points, bool bold = false) {
    auto* label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    label->setAlignment(Qt::AlignCenter);
    label->setWordWrap(true);
    QFont font = label->font();
    font.setPointSizeF(points);
    font.setBold(bold);
    label->setFont(font);
    return label;
}

// A label draws its plain text in the WindowText role. The rest of its palette is copied and stays
// as it was.
void colour(QLabel* label, const QColor& color) {
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, color);
    label->setPalette(palette);
}

} // namespace

// The base dialog gets no texts or actions of its own; everything is added to its content layout.
// The bar, the error and the details are all built here once, and render() only changes their
// texts and visibility.
SchedulerPreviewDialog::SchedulerPreviewDialog(std::unique_ptr<OmbrixBookingCubit> booking, QWidget* parent)
    : AlertDialog(std::nullopt, std::nullopt, {}, parent)
    , m_booking(std::move(booking)) {
    setObjectName(QString::fromLatin1(kRouteName));
    const AppThemeData& theme = currentTheme();
    auto* head = new QHBoxLayout;
    head->addStretch();
    m_close = new QToolButton(this);
    m_close->setObjectName(QStringLiteral("close"));
    m_close->setAutoRaise(true);
    m_close->setToolTip(uiText(QStringLiteral("cta.close")));
    m_close->setAccessibleName(m_close->toolTip());
    AppIcons::apply(m_close, MaterialIcon::close, 24, theme.scheme.onSurface);
    connect(m_close, &QToolButton::clicked, this, [this] { answer({}); });
    head->addWidget(m_close);
    contentLayout()->addLayout(head);

    m_progress = new QProgressBar(this);
    // A range from 0 to 0 makes the bar a busy indicator, as the request reports no share of work
    // done.
    m_progress->setRange(0, 0);
    m_progress->setTextVisible(false);
    m_progress->setFixedHeight(6);
    contentLayout()->addWidget(m_progress);
    // Starts with an empty message; render() sets the text before the placeholder is shown.
    m_error = new ErrorPlaceholder(QString(), std::nullopt, {}, this);
    m_error->setObjectName(QStringLiteral("error"));
    contentLayout()->addWidget(m_error);

    // The details share one container, so a single setVisible() shows or hides them together.
    m_content = new QWidget(this);
    auto* content = new QVBoxLayout(m_content);
    content->setContentsMargins(0, 0, 0, 0);
    content->setSpacing(6);
    auto* icon = new QLabel(m_content);
    icon->setAlignment(Qt::AlignCenter);
    icon->setPixmap(AppIcons::pixmap(kBookedIcon, 40, kBookedGreen, devicePixelRatioF()));
    content->addWidget(icon);
    QLabel* booked = centred(m_content, 16);
    booked->setText(uiText(QStringLiteral("ombrix.booked")));
    content->addWidget(booked);
    auto* divider = new QFrame(m_content);
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Plain);
    content->addWidget(divider);
    m_name = centred(m_content, 20, true);
    // The name is in the primary colour, which can change while the dialog shows.
    followThemedText(m_name, [](const AppThemeData& now) { return now.scheme.primary; });
    content->addWidget(m_name);
    m_date = centred(m_content, 18);
    content->addWidget(m_date);
    m_times = centred(m_content, 24, true);
    content->addWidget(m_times);
    auto* zone = new QHBoxLayout;
    zone->addStretch();
    auto* zoneIcon = new QLabel(m_content);
    zoneIcon->setPixmap(AppIcons::pixmap(kTimezoneIcon, 14, theme.hintColor, devicePixelRatioF()));
    zone->addWidget(zoneIcon);
    m_timezone = centred(m_content, 12);
    colour(m_timezone, theme.hintColor);
    zone->addWidget(m_timezone);
    zone->addStretch();
    content->addLayout(zone);
    m_nameAgain = centred(m_content, 14);
    content->addWidget(m_nameAgain);
    m_address = centred(m_content, 12);
    colour(m_address, theme.hintColor);
    content->addWidget(m_address);
    contentLayout()->addWidget(m_content);

    m_subscription = m_booking->listen([this](const OmbrixBookingState& state) { render(state); });
    // Drawn once by hand, so the right part is visible before the cubit reports its first change.
    render(m_booking->state());
}

SchedulerPreviewDialog::~SchedulerPreviewDialog() {
    // Nothing renders into the closing dialog; the holder ends once its request has.
    m_subscription.cancel();
    retire(std::move(m_booking));
}

Task<> SchedulerPreviewDialog::show(Navigator& navigator, OmbrixBookingCubit::FetchBooking fetch,
                                    ::orvo_protobuf::chat::Attachment::Booking booking) {
    // The dialog is built before its route exists, since push() needs the widget. That is why
    // bindRoute() follows as a separate step.
    auto* dialog = new SchedulerPreviewDialog(std::make_unique<OmbrixBookingCubit>(std::move(fetch)));
    const quint32 bookingId = booking.id();
    RoutePtr route = navigator.push(
        RouteSettings{QString::fromLatin1(kRouteName), Json{{"id", bookingId}, {"uuid", booking.uuid()}}},
        dialog, RouteKind::dialog, [dialog](Route& r) {
            r.barrierDismissible = true;
            // The alpha values are out of 255: 51 darkens a light theme's window by 20 percent,
            // 122 a dark one's by about 48 percent.
            r.barrierColor = currentTheme().isDark() ? QColor(0, 0, 0, 122) : QColor(0, 0, 0, 51);
            r.contentGeometry = centredBox(dialog, 400);
        });
    dialog->bindRoute(route);
    // Asked for each time the dialog opens; nothing is kept.
    runDetached(dialog->booking().load(bookingId), QStringLiteral("Error loading the booking"));
    // A copy of the completion is kept in this coroutine for the wait. The value it delivers is
    // ignored, because the dialog only shows something.
    const Completion<QVariant> closed = route->result;
    co_await closed;
}

void SchedulerPreviewDialog::render(const OmbrixBookingState& state) {
    const bool failed = state.status == StateStatus::failure;
    // Success alone is not enough to show the details, as the answer may carry no appointment. Of
    // the bar, the error and the details, one is visible at a time: initial and request show the
    // bar, failure the error with its own text, and success without an appointment the error with
    // the general text.
    const bool shown = state.status == StateStatus::success && state.appointment.has_value();
    m_progress->setVisible(state.status == StateStatus::initial || state.status == StateStatus::request);
    m_error->setVisible(failed || (state.status == StateStatus::success && !shown));
    if (failed) {
        m_error->messageLabel()->setText(state.error);
    } else if (!shown) {
        // Also reached while the request is running; the text is then set on a hidden placeholder
        // and does no harm.
        m_error->messageLabel()->setText(uiText(QStringLiteral("message.issue.unexpected")));
    }
    m_content->setVisible(shown);
    if (shown) {
        const auto& appointment = *state.appointment;
        const QString name = QString::fromStdString(appointment.resource().name());
        m_name->setText(name);
        // Without usable times the date and time lines are hidden, so texts from an earlier state
        // cannot remain visible. The zone, name and address are still shown.
        const auto times = ombrixBookingTimes(appointment);
        m_date->setVisible(times.has_value());
        m_times->setVisible(times.has_value());
        if (times) {
            m_date->setText(DateTimeUtil::formatDateFullWithWeekdayAndCommas(times->start));
            m_times->setText(DateTimeUtil::formatTimeAmPm(times->start) + QStringLiteral(" - ") +
                             DateTimeUtil::formatTimeAmPm(times->end));
        }
        m_timezone->setText(QString::fromStdString(appointment.timezone()));
        m_nameAgain->setText(name);
        // An empty label would still take up its line and spacing in the column, so it is hidden;
        // the address below is treated the same way.
        m_nameAgain->setVisible(!name.isEmpty());
        const QString address = ombrixAddressLine(appointment.resource().address());
        m_address->setText(address);
        m_address->setVisible(!address.isEmpty());
    }
    // The box follows its content from the wait to the answer.
    if (auto* frame = qobject_cast<OverlayFrame*>(parentWidget())) {
        // Activating the layout applies the changed visibility and texts at once instead of at the
        // next event loop pass, so the frame works with the new sizes. When the parent is no
        // OverlayFrame, as for a dialog built without a parent, the step is skipped.
        layout()->activate();
        frame->relayout();
    }
}

} // namespace orvo
