#pragma once

#include "domain/chat/conversation_type.h"

#include <QPointer>
#include <QWidget>

#include <functional>

class QGraphicsOpacityEffect;
class QParallelAnimationGroup;

namespace orvo {

// The unread pill over the top of the message list: "cta.unread_messages" for the count
// and a downward arrow. With a count it stands 32 px below its host's top, centred;
// with none it fades out and moves above the top (100 ms, easing in). A press runs `onTap`.
class ConversationUnreadBanner : public QWidget {
    Q_OBJECT
public:
    static constexpr int kTopMargin = 32;
    static constexpr int kAnimationMs = 100;

    explicit ConversationUnreadBanner(QWidget* host);

    void setCount(int count);
    int count() const { return m_count; }
    QString text() const;
    double opacity() const;

    std::function<void()> onTap;

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QPoint placeFor(bool shown) const;
    void animate();

    QWidget* m_host;
    int m_count = 0;
    QGraphicsOpacityEffect* m_opacity;
    QPointer<QParallelAnimationGroup> m_animation;
};

// The strip over a broadcast's messages: "cta.broadcast" for a sent one,
// "label.broadcast_received" for a received one, nothing for a chat.
class BroadcastBanner : public QWidget {
    Q_OBJECT
public:
    explicit BroadcastBanner(QWidget* parent = nullptr);

    void setType(ConversationType type);
    QString text() const;

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    ConversationType m_type = ConversationType::chat;
};

} // namespace orvo
