/*
 * Blends a widget from old to new content by laying a still picture of the old over its place and
 * fading that out while the live widget fades in. The picture is a child of the widget's parent
 * and deletes itself when its fade ends.
 */
#include "ui/widgets/cross_fade.h"

#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QPixmap>
#include <QPointer>
#include <QPropertyAnimation>
#include <QWidget>

namespace orvo {
namespace {

// The animation belongs to the widget, not the effect: the fade-in's end removes its effect.
QPropertyAnimation* fade(QWidget* owner, QGraphicsOpacityEffect* effect, double from, double to,
                         int durationMs) {
    // Set ahead of the animation, so nothing is painted at the effect's default opacity.
    effect->setOpacity(from);
    auto* animation = new QPropertyAnimation(effect, "opacity", owner);
    animation->setDuration(durationMs);
    animation->setStartValue(from);
    animation->setEndValue(to);
    return animation;
}

// An empty size would give an empty picture, and a duration of zero or less leaves nothing to
// animate.
bool shownInAParent(const QWidget* widget, int durationMs) {
    return widget->parentWidget() != nullptr && widget->isVisible() && !widget->size().isEmpty() &&
           durationMs > 0;
}

void layGhost(QWidget* host, const QPixmap& picture, const QRect& place, int durationMs) {
    auto* ghost = new QLabel(host);
    ghost->setObjectName(QStringLiteral("crossFadeGhost"));
    ghost->setAttribute(Qt::WA_TransparentForMouseEvents);
    ghost->setPixmap(picture);
    ghost->setGeometry(place);
    auto* out = new QGraphicsOpacityEffect(ghost);
    ghost->setGraphicsEffect(out);
    ghost->show();
    ghost->raise();
    QPropertyAnimation* fadeOut = fade(ghost, out, 1.0, 0.0, durationMs);
    QObject::connect(fadeOut, &QAbstractAnimation::finished, ghost, &QObject::deleteLater);
    fadeOut->start(QAbstractAnimation::DeleteWhenStopped);
}

} // namespace

void fadeOutPictureOf(QWidget* outgoing, int durationMs) {
    if (shownInAParent(outgoing, durationMs)) {
        layGhost(outgoing->parentWidget(), outgoing->grab(), outgoing->geometry(), durationMs);
    }
}

void crossFade(QWidget* target, const std::function<void()>& change, int durationMs) {
    if (!shownInAParent(target, durationMs)) {
        change();
        return;
    }
    // Picture and place must be taken before `change` runs, since it may alter both.
    const QPixmap before = target->grab();
    const QRect place = target->geometry();
    change();
    layGhost(target->parentWidget(), before, place, durationMs);

    // A widget that carries an effect of its own (or a fade still running) keeps it.
    if (target->graphicsEffect() == nullptr) {
        auto* in = new QGraphicsOpacityEffect(target);
        target->setGraphicsEffect(in);
        QPropertyAnimation* fadeIn = fade(target, in, 0.0, 1.0, durationMs);
        // By the end another effect may have replaced this one; removing it blindly would delete
        // the newcomer, so the identity is checked first.
        QObject::connect(fadeIn, &QAbstractAnimation::finished, target,
                         [target = QPointer<QWidget>(target), in = QPointer<QGraphicsOpacityEffect>(in)] {
                             if (target && in && target->graphicsEffect() == in) {
                                 target->setGraphicsEffect(nullptr);
                             }
                         });
        fadeIn->start(QAbstractAnimation::DeleteWhenStopped);
    }
}

} // namespace orvo
