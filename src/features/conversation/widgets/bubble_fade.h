#pragma once

#include "foundation/time/clock.h"

#include <QColor>
#include <QHash>
#include <QPersistentModelIndex>
#include <QPointer>
#include <QRect>
#include <QSet>
#include <QString>

#include <optional>

class QAbstractItemView;
class QWidget;

namespace orvo {

// Blends a bubble's colour when it changes between two paints of the same message (a received
// bubble turning from unread grey to its read colour): from the colour shown to the new one,
// linearly over two seconds, on the Clock. A bubble's first paint shows its colour at once. While a blend
// runs, only the bubble's own row or widget is repainted, a frame at a time; the timer stops when the last
// blend ends. A blend runs on while its row is out of sight, so a row scrolled back shows where the blend has
// got to.
class BubbleFade {
public:
    static constexpr std::chrono::milliseconds kDuration{2000};
    static constexpr std::chrono::milliseconds kFrame{16};

    BubbleFade() = default;
    BubbleFade(const BubbleFade&) = delete;
    BubbleFade& operator=(const BubbleFade&) = delete;

    // The colour to fill the bubble of message `key` with now, given the colour its layout
    // asks for. A list row: `view` repaints the row at `index` while the blend runs.
    QColor colorFor(const QString& key, const QColor& target, QAbstractItemView* view,
                    const QModelIndex& index);
    // A widget showing one bubble: it repaints `rect` of `widget` while the blend runs.
    QColor colorFor(const QString& key, const QColor& target, QWidget* widget, const QRect& rect);

    // Forgets what was shown: the next paint of every bubble shows its colour at once. A new
    // theme redraws the text and all around the bubble at once, and a fill blending behind
    // them would leave light text on a light bubble (or dark on dark) for a second.
    void clear();

    bool isRunning() const { return !m_running.isEmpty(); }

private:
    struct Repaint {
        QPointer<QWidget> widget;
        QPersistentModelIndex index; // valid for a list row
        QRect rect;
    };
    struct Entry {
        QColor target;
        // The blend under way: from `from` at `startMs` (boot clock) to `target`.
        std::optional<QColor> from;
        qint64 startMs = 0;
        std::optional<Repaint> repaint;
        quint64 stamp = 0;
    };
    template <typename MakeRepaint>
    QColor shownColor(const QString& key, const QColor& target, MakeRepaint makeRepaint);
    static QColor blend(const QColor& from, const QColor& to, double t);
    static QColor current(const Entry& entry, qint64 nowMs);
    void end(QHash<QString, Entry>::iterator it);
    void tick();
    void forgetUnpainted();

    QHash<QString, Entry> m_entries;
    // The keys whose blend runs.
    QSet<QString> m_running;
    quint64 m_paints = 0;
    Timer m_timer;
};

} // namespace orvo
