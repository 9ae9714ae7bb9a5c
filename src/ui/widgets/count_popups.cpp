/*
 * Shows a pill over a content widget while there is something to count, and hands counts to
 * caller-supplied builders. The classes fed by a source take its present value first, with zeros
 * when it has none, then listen, and hold the subscription as a member because the callback
 * captures `this`. UnreadMessagesPopup is fed through setters instead, and trades its pill for a
 * spinning ring with a short scale and fade. Tap handlers are looked up at the moment of the tap,
 * so owners may set them after construction.
 */
#include "ui/widgets/count_popups.h"

#include "ui/theme/app_theme.h"
#include "ui/widgets/interaction.h"

#include <QGraphicsEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QStackedLayout>
#include <QVBoxLayout>
#include <QVariantAnimation>

namespace orvo {

namespace {

// Zero margins let the child cover the whole host, so the wrapping popup adds no space around the
// card.
QVBoxLayout* fill(QWidget* host, QWidget* child) {
    auto* layout = new QVBoxLayout(host);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(child);
    return layout;
}

// Draws its widget faded and scaled about its centre by the same factor.
class ScaleFadeEffect : public QGraphicsEffect {
public:
    using QGraphicsEffect::QGraphicsEffect;
    void setProgress(double progress) {
        m_progress = progress;
        update();
    }

protected:
    void draw(QPainter* painter) override {
        QPoint offset;
        const QPixmap pixmap = sourcePixmap(Qt::LogicalCoordinates, &offset);
        // The centre is worked out in logical units, not pixels: on a screen of ratio 2 an 88 x 88
        // pixmap counts as 44 x 44, and with offset (0, 0) its centre is (22, 22).
        const QPointF centre = QRectF(offset, pixmap.deviceIndependentSize()).center();
        painter->save();
        painter->setOpacity(painter->opacity() * m_progress);
        // Moving to the centre, scaling and moving back keeps the centre fixed. With centre (22,
        // 22) and progress 0.5 the corner (0, 0) lands on (11, 11).
        painter->translate(centre);
        painter->scale(m_progress, m_progress);
        painter->translate(-centre);
        painter->drawPixmap(offset, pixmap);
        painter->restore();
    }

private:
    // Zero draws nothing, which suits an incoming view before its first step; the outgoing picture
    // has to be set to 1 by hand.
    double m_progress = 0;
};

// A swap over 100 ms: the incoming view fades in and grows from nothing while the outgoing
// one (when it was on screen) fades out and shrinks to nothing beneath it.
void swapWithFade(QWidget* outgoing, QWidget* incoming) {
    auto* effect = new ScaleFadeEffect(incoming);
    // The widget takes ownership of the effect and deletes the one it had, which also ends the
    // value connection that used the old effect as its context.
    incoming->setGraphicsEffect(effect);
    QWidget* box = incoming->parentWidget();
    // A swap during a swap starts from what is drawn now: the older picture goes.
    for (QWidget* older :
         box->findChildren<QWidget*>(QStringLiteral("swapOutgoing"), Qt::FindDirectChildrenOnly)) {
        older->deleteLater();
    }
    // The outgoing view as a picture of it, faded and scaled as the incoming one is.
    QPointer<QLabel> snapshot;
    // Guarded pointers, because a later swap may delete this picture while the animation below
    // still runs.
    QPointer<ScaleFadeEffect> fading;
    if (outgoing != nullptr && box->isVisible()) {
        snapshot = new QLabel(box);
        snapshot->setObjectName(QStringLiteral("swapOutgoing"));
        snapshot->setAttribute(Qt::WA_TransparentForMouseEvents);
        // The stack has already switched, so `outgoing` is hidden by now; grab() can still render
        // it, and it keeps the geometry it had on screen.
        snapshot->setPixmap(outgoing->grab());
        snapshot->setGeometry(outgoing->geometry());
        fading = new ScaleFadeEffect(snapshot);
        fading->setProgress(1);
        snapshot->setGraphicsEffect(fading);
        snapshot->show();
        snapshot->stackUnder(incoming);
    }
    auto* animation = new QVariantAnimation(incoming);
    animation->setObjectName(QStringLiteral("swapScaleFade"));
    animation->setDuration(100);
    animation->setStartValue(0.0);
    animation->setEndValue(1.0);
    // Both views move in opposite directions on one value: at 0.3 the incoming view is drawn at
    // 0.3 and the picture at 0.7.
    QObject::connect(animation, &QVariantAnimation::valueChanged, effect,
                     [effect, fading](const QVariant& value) {
                         effect->setProgress(value.toDouble());
                         if (fading) {
                             fading->setProgress(1 - value.toDouble());
                         }
                     });
    QObject::connect(animation, &QVariantAnimation::finished, incoming, [incoming, snapshot] {
        // Without the effect the widget paints directly again instead of through a pixmap.
        incoming->setGraphicsEffect(nullptr);
        if (snapshot) {
            snapshot->deleteLater();
        }
    });
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}

} // namespace

ProgressRing::ProgressRing(int size, QWidget* parent)
    : QWidget(parent) {
    setFixedSize(size, size);
    m_spin.setStartValue(0.0);
    m_spin.setEndValue(360.0);
    m_spin.setDuration(1000);
    m_spin.setLoopCount(-1);
    // One value step serves both uses: update() repaints the ring when it is on screen, and
    // `turned` reaches a view that draws the ring itself.
    connect(&m_spin, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        m_angle = value.toDouble();
        update();
        Q_EMIT turned();
    });
}

void ProgressRing::setColor(const QColor& color) {
    m_color = color;
    update();
}

// hideEvent reads the stored flag later, so the spin survives hiding. Switching it off stops the
// spin at once if the ring is hidden; a visible ring goes on until it hides.
void ProgressRing::setSpinningUnshown(bool spinning) {
    m_unshown = spinning;
    if (spinning && m_spin.state() != QAbstractAnimation::Running) {
        m_spin.start();
    } else if (!spinning && !isVisible()) {
        m_spin.stop();
    }
}

void ProgressRing::showEvent(QShowEvent*) {
    m_spin.start();
}

void ProgressRing::hideEvent(QHideEvent*) {
    if (!m_unshown) {
        m_spin.stop();
    }
}

void ProgressRing::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(m_color.value_or(currentTheme().primaryColor), 3, Qt::SolidLine, Qt::RoundCap));
    const QRectF ring = QRectF(rect()).adjusted(6, 6, -6, -6);
    // Arcs are measured in sixteenths of a degree, counter-clockwise from three o'clock, so the
    // negated angle turns the ring clockwise. An angle of 90 starts at -1440, and the span of 4320
    // covers three quarters of the circle.
    painter.drawArc(ring, qRound(-m_angle * 16), 270 * 16);
}

UnreadMessagesPopup::UnreadMessagesPopup(QWidget* content, QWidget* parent)
    : QWidget(parent) {
    m_box = new QWidget();
    m_box->setFixedHeight(44);
    auto* stack = new QStackedLayout(m_box);
    m_pill = new PrimaryNotificationPopup(uiText(QStringLiteral("label.mark_all_read")), 16);
    m_pill->setMargins(QMargins(4, 6, 4, 6));
    m_pill->setHorizontalPadding(16);
    m_pill->onTap = [this] {
        // Taps during loading are dropped, so one marking cannot start a second.
        if (onTap && !m_loading) {
            onTap();
        }
    };
    auto* ringHost = new QWidget();
    auto* ringRow = new QHBoxLayout(ringHost);
    ringRow->setContentsMargins(0, 0, 0, 0);
    m_ring = new ProgressRing(44, ringHost);
    ringRow->addWidget(m_ring, 0, Qt::AlignCenter);
    // The order matters: setLoading and isRingShown take index 0 for the pill and index 1 for the
    // ring.
    stack->addWidget(m_pill);
    stack->addWidget(ringHost);
    m_card = new CardPopup(content, m_box, 44, 300, this);
    fill(this, m_card);
}

bool UnreadMessagesPopup::isRingShown() const {
    return static_cast<QStackedLayout*>(m_box->layout())->currentIndex() == 1;
}

void UnreadMessagesPopup::setPopupEnabled(bool enabled) {
    m_enabled = enabled;
    refresh();
}

void UnreadMessagesPopup::setUnreadCount(int count) {
    m_count = count;
    refresh();
}

void UnreadMessagesPopup::setLoading(bool loading) {
    // Repeating the current state must not replay the fade. The outgoing view is read before the
    // index changes, as currentWidget() gives the new one afterwards.
    if (loading != m_loading) {
        m_loading = loading;
        auto* stack = static_cast<QStackedLayout*>(m_box->layout());
        QWidget* outgoing = stack->currentWidget();
        stack->setCurrentIndex(loading ? 1 : 0);
        swapWithFade(outgoing, stack->currentWidget());
    }
    refresh();
}

// Loading has no say here: if the count changes while the ring turns, the visibility is still
// decided by the enabled flag and the count.
void UnreadMessagesPopup::refresh() {
    m_card->setPopupVisible(unreadMessagesPopupVisible(m_enabled, m_count));
}

InvitationsPopup::InvitationsPopup(InvitationsCountSource& source, QWidget* content, int radius,
                                   QWidget* parent)
    : QWidget(parent) {
    m_pill = new PrimaryNotificationPopup(QString(), radius);
    m_pill->setMargins(QMargins(4, 8, 4, 8));
    m_pill->setHorizontalPadding(16);
    m_pill->onTap = [this] {
        if (onTap) {
            onTap();
        }
    };
    m_card = new CardPopup(content, m_pill, std::nullopt, 300, this);
    fill(this, m_card);
    // present() uses the pill and the card, so both must exist before this first call.
    present(source.value().value_or(InvitationCounts{}));
    m_subscription = source.listen([this](const InvitationCounts& counts) { present(counts); });
}

// Two received and one sent invitation show as 3. At zero the pill keeps its last text and just
// the visibility changes.
void InvitationsPopup::present(const InvitationCounts& counts) {
    m_count = counts.total();
    if (m_count > 0) {
        m_pill->setText(uiPlural(QStringLiteral("label.received_and_sent_invitations"), m_count));
    }
    m_card->setPopupVisible(m_count > 0);
}

CloudFilesPopup::CloudFilesPopup(CloudUploadsSource& source, QWidget* content, QWidget* parent)
    : QWidget(parent) {
    m_pill = new PrimaryNotificationPopup(QString(), 16);
    m_pill->setMargins(QMargins(4, 8, 4, 8));
    m_pill->setHorizontalPadding(16);
    m_pill->setTextColor(QColor(Qt::white));
    m_pill->setFixedTextSize(true);
    m_pill->onTap = [this] {
        // The same test as in present() picks the handler, so a tap does what the trailing text
        // says at that moment.
        const auto& handler = m_counts.uploading > 0 ? onStop : onRetry;
        if (handler) {
            handler();
        }
    };
    m_card = new CardPopup(content, m_pill, std::nullopt, 300, this);
    fill(this, m_card);
    present(source.value().value_or(CloudUploadCounts{}));
    m_subscription = source.listen([this](const CloudUploadCounts& counts) { present(counts); });
}

// Uploading takes precedence: with 2 uploading and 5 waiting the pill speaks of 2 files and offers
// to stop. With both at zero its look stays as it was and the card hides.
void CloudFilesPopup::present(const CloudUploadCounts& counts) {
    m_counts = counts;
    if (counts.uploading > 0) {
        m_pill->setText(uiPlural(QStringLiteral("label.files.files_uploading_now"), counts.uploading));
        m_pill->setTrailingText(uiText(QStringLiteral("cta.stop")));
        m_pill->setBackground(QColor::fromRgba(kUploadingColor));
    } else if (counts.waiting > 0) {
        m_pill->setText(uiPlural(QStringLiteral("label.files.files_upload_pending"), counts.waiting));
        m_pill->setTrailingText(uiText(QStringLiteral("cta.retry")));
        m_pill->setBackground(QColor::fromRgba(kWaitingColor));
    }
    m_card->setPopupVisible(counts.uploading > 0 || counts.waiting > 0);
}

CountBuilder::CountBuilder(Builder builder, QWidget* child, QWidget* parent)
    : QWidget(parent)
    , m_builder(std::move(builder))
    , m_child(child) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    if (child) {
        layout->addWidget(child);
    }
}

// The count is stored before the builder runs, so a builder that asks count() gets the new number.
// The child it receives may be null.
void CountBuilder::build(int count) {
    m_count = count;
    if (m_builder) {
        m_builder(count, m_child);
    }
}

InvitationsCountBuilder::InvitationsCountBuilder(InvitationsCountSource& source, Builder builder,
                                                 QWidget* child, QWidget* parent)
    : CountBuilder(std::move(builder), child, parent) {
    // The base constructor knows no source, so the first build happens here; the builder therefore
    // runs once before the constructor returns.
    build(source.value().value_or(InvitationCounts{}).total());
    m_subscription = source.listen([this](const InvitationCounts& counts) { build(counts.total()); });
}

UrgentMessagesCountBuilder::UrgentMessagesCountBuilder(UrgentMessagesCountSource& source, Builder builder,
                                                       QWidget* child, QWidget* parent)
    : CountBuilder(std::move(builder), child, parent) {
    build(source.value().value_or(0));
    m_subscription = source.listen([this](int count) { build(count); });
}

} // namespace orvo
