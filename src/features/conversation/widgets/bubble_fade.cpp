#include "features/conversation/widgets/bubble_fade.h"

#include <QAbstractItemView>
#include <QWidget>

#include <algorithm>
#include <cmath>

namespace orvo {

namespace {

// The colours of this many recent paints are kept; older ones go once twice as many pile up,
// so a long conversation scrolled through does not keep one entry per message it ever showed.
constexpr qsizetype kFadeKept = 1024;

} // namespace

QColor BubbleFade::blend(const QColor& from, const QColor& to, double t) {
    const auto mix = [t](int a, int b) { return int(std::lround(a + (b - a) * t)); };
    return QColor(mix(from.red(), to.red()), mix(from.green(), to.green()), mix(from.blue(), to.blue()),
                  mix(from.alpha(), to.alpha()));
}

QColor BubbleFade::current(const Entry& entry, qint64 nowMs) {
    if (!entry.from) {
        return entry.target;
    }
    const double t = double(nowMs - entry.startMs) / double(kDuration.count());
    return t >= 1 ? entry.target : blend(*entry.from, entry.target, std::max(0.0, t));
}

void BubbleFade::end(QHash<QString, Entry>::iterator it) {
    it->from.reset();
    it->repaint.reset();
    m_running.remove(it.key());
    if (m_running.isEmpty()) {
        m_timer.cancel();
    }
}

template <typename MakeRepaint>
QColor BubbleFade::shownColor(const QString& key, const QColor& target, MakeRepaint makeRepaint) {
    ++m_paints;
    auto it = m_entries.find(key);
    if (it == m_entries.end()) {
        // A first paint shows its colour as it is.
        m_entries.insert(key, Entry{target, std::nullopt, 0, std::nullopt, m_paints});
        if (m_entries.size() > 2 * kFadeKept) {
            forgetUnpainted();
        }
        return target;
    }
    it->stamp = m_paints;
    const qint64 now = Clock::bootMs();
    if (it->target != target) {
        // From what is shown now, also when a blend was under way.
        it->from = current(*it, now);
        it->startMs = now;
        it->target = target;
        m_running.insert(key);
        if (!m_timer.isActive()) {
            m_timer.startPeriodic(kFrame, [this] { tick(); });
        }
    }
    if (!it->from) {
        return target;
    }
    if (now - it->startMs >= kDuration.count()) {
        end(it);
        return target;
    }
    // Where the bubble is now: a list row may have moved since the blend began.
    it->repaint = makeRepaint();
    return current(*it, now);
}

QColor BubbleFade::colorFor(const QString& key, const QColor& target, QAbstractItemView* view,
                            const QModelIndex& index) {
    return shownColor(key, target, [&] { return Repaint{view, QPersistentModelIndex(index), {}}; });
}

QColor BubbleFade::colorFor(const QString& key, const QColor& target, QWidget* widget, const QRect& rect) {
    return shownColor(key, target, [&] { return Repaint{widget, {}, rect}; });
}

void BubbleFade::tick() {
    const qint64 now = Clock::bootMs();
    const QSet<QString> running = m_running;
    for (const QString& key : running) {
        const auto it = m_entries.find(key);
        if (it == m_entries.end()) {
            m_running.remove(key);
            continue;
        }
        // The last frame is drawn at the new colour, then the blend is over.
        if (const std::optional<Repaint>& repaint = it->repaint; repaint && repaint->widget) {
            if (auto* view = qobject_cast<QAbstractItemView*>(repaint->widget.data())) {
                // A row that left the model has nothing to repaint.
                if (repaint->index.isValid()) {
                    view->update(repaint->index);
                }
            } else {
                repaint->widget->update(repaint->rect);
            }
        }
        if (now - it->startMs >= kDuration.count()) {
            end(it);
        }
    }
    if (m_running.isEmpty()) {
        m_timer.cancel();
    }
}

void BubbleFade::clear() {
    m_entries.clear();
    m_running.clear();
    m_timer.cancel();
}

void BubbleFade::forgetUnpainted() {
    const quint64 oldest = m_paints > quint64(kFadeKept) ? m_paints - quint64(kFadeKept) : 0;
    for (auto it = m_entries.begin(); it != m_entries.end();) {
        if (it->stamp <= oldest && !m_running.contains(it.key())) {
            it = m_entries.erase(it);
        } else {
            ++it;
        }
    }
}

} // namespace orvo
