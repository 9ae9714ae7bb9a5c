#pragma once

#include "database/entities/individual_entity.h"
#include "domain/ui/interface_enums.h"
#include "features/calls/calls_cubit.h"
#include "features/calls/modals/voice_calls_dialogs.h"
#include "foundation/async/subscription.h"

#include <QPoint>
#include <QPointer>
#include <QStackedWidget>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QLabel;
class QPushButton;

class QToolButton;
class QVBoxLayout;

namespace orvo {

class AppLabeledAvatar;

// Text of a call's status for the history rows: by the derived status for a video call,
// by who initiated it for any other kind.
QString callStatusKey(const CallEntity& call, const CallMember& member);

// One row of the call history: the other party's avatar and name, the status and the time.
class CallListItem : public QWidget {
    Q_OBJECT
public:
    CallListItem(CallsCubit& calls, CallEntity call, bool selected, std::function<void()> onTap,
                 QWidget* parent = nullptr);
    ~CallListItem() override;

    const CallEntity& call() const { return m_call; }
    QLabel* nameLabel() const { return m_name; }
    QLabel* statusLabel() const { return m_status; }
    QLabel* timeLabel() const { return m_time; }
    void setSelected(bool selected);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void render();

    CallEntity m_call;
    CallMember m_member;
    std::optional<IndividualEntity> m_contact;
    bool m_selected;
    std::function<void()> m_onTap;
    std::optional<QPoint> m_pressAt;
    AppLabeledAvatar* m_avatar;
    QLabel* m_name;
    QLabel* m_status;
    QLabel* m_time;
};

// The Calls page: the history in two segments beside the selected call's contact.
class VoiceCallsList : public QWidget {
    Q_OBJECT
public:
    struct Options {
        // The contact's details screen for the detail pane (the contacts layer's).
        std::function<QWidget*(const IndividualEntity&)> detailsFactory;
        // The organisation's policy allows assisted calls.
        std::function<bool()> assistedCallsAllowed;
        std::function<AssistedCallContext()> assistedCallContext;
    };
    VoiceCallsList(CallsCubit& calls, Navigator& navigator, Options options, QWidget* parent = nullptr);
    ~VoiceCallsList() override;

    QPushButton* segmentButton(CallsSegment segment) const;
    QToolButton* newCallButton() const { return m_newCall; }
    QList<CallListItem*> rows() const { return m_rows; }
    QStackedWidget* listPane() const { return m_listPane; }
    QStackedWidget* detailPane() const { return m_detail; }
    QWidget* shownDetail() const;
    const std::optional<CallEntity>& selectedCall() const { return m_selectedCall; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void renderList();
    void renderDetail();
    void select(const CallEntity& call);
    void setSegment(CallsSegment segment);
    void openNewCall();

    CallsCubit& m_calls;
    Navigator& m_navigator;
    Options m_options;
    CallsSegment m_segment = CallsSegment::all;
    std::optional<CallEntity> m_selectedCall;
    std::optional<IndividualEntity> m_selectedContact;
    QWidget* m_segments;
    QPushButton* m_all;
    QPushButton* m_missed;
    QToolButton* m_newCall;
    QStackedWidget* m_listPane;
    QWidget* m_progress;
    QWidget* m_empty;
    QWidget* m_listPage;
    QVBoxLayout* m_listRows;
    QList<CallListItem*> m_rows;
    QStackedWidget* m_detail;
    QWidget* m_noSelection;
    QWidget* m_unknownCaller;
    QPointer<QWidget> m_contactDetails;
    Subscription m_subscription;
    quint64 m_selection = 0;
};

} // namespace orvo
