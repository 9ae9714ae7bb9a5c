#pragma once

#include "database/entities/individual_entity.h"
#include "domain/oncall/label_type.h"
#include "foundation/async/task.h"

#include <QColor>
#include <QDateTime>
#include <QFont>
#include <QLabel>
#include <QWidget>

#include <vector>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

class QLabel;

namespace orvo {

class AppLabeledAvatar;

// A label of a schedule row: its translated text and its kind (which gives its colours).
struct AppointmentLabel {
    QString text;
    LabelType type = LabelType::primary;
};

// The stored individual behind an on-call member id, or none when the id is no known
// individual or cannot be looked up.
using OnCallMemberLookup = std::function<Task<std::optional<IndividualEntity>>(std::int64_t memberOrvoId)>;

// What the member views need of the window: the signed-in user's id, how a member's
// details open (nothing opens without it) and how a member is looked up (required).
struct OnCallViewContext {
    std::function<std::optional<std::int64_t>()> sessionUserOrvoId;
    std::function<void(std::int64_t memberOrvoId)> openMemberDetails;
    OnCallMemberLookup lookUpMember;
};

// The tag colours of a label kind: background, then text.
std::pair<QColor, QColor> onCallTagColors(LabelType type);

class OnCallScheduleTag : public QLabel {
    Q_OBJECT
public:
    OnCallScheduleTag(const AppointmentLabel& label, int weight, QWidget* parent = nullptr);
};

// A full-width bar with a text and an optional view at its far end.
class OnCallSectionHeader : public QWidget {
    Q_OBJECT
public:
    OnCallSectionHeader(const QString& text, QWidget* trailing = nullptr, QWidget* parent = nullptr);
    QLabel* textLabel() const { return m_text; }

private:
    QLabel* m_text;
};

// The warning row of a moment when nobody is on call.
class NoOneIsOnCallWidget : public QWidget {
    Q_OBJECT
public:
    explicit NoOneIsOnCallWidget(const QDateTime& now, QWidget* parent = nullptr);
};

// The placeholder of an empty personal schedule.
class OnCallEmptyPlaceholder : public QWidget {
    Q_OBJECT
public:
    explicit OnCallEmptyPlaceholder(QWidget* parent = nullptr);
};

// A member's avatar, looked up as an individual contact. Throws StateError without `lookUp`.
class OnCallAvatarWidget : public QWidget {
    Q_OBJECT
public:
    OnCallAvatarWidget(std::int64_t memberOrvoId, bool showPresence, const OnCallMemberLookup& lookUp,
                       QWidget* parent = nullptr);
    ~OnCallAvatarWidget() override;

private:
    AppLabeledAvatar* m_avatar;
};

// One member of a schedule row: avatar, name ("You" for the signed-in user), profession,
// labels and note; a tap opens the member's details unless it is the user or unknown.
// Throws StateError when the context cannot look members up.
class ShiftMemberDetails : public QWidget {
    Q_OBJECT
public:
    ShiftMemberDetails(std::int64_t memberOrvoId, QColor background, std::vector<AppointmentLabel> labels,
                       QString note, std::optional<QFont> nameFont, OnCallViewContext context,
                       QWidget* parent = nullptr);
    ~ShiftMemberDetails() override;
    QLabel* nameLabel() const { return m_name; }
    bool opensDetails() const { return m_known && !m_isUser; }

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    std::int64_t m_member;
    QColor m_background;
    OnCallViewContext m_context;
    bool m_isUser = false;
    bool m_known = false;
    QLabel* m_name;
    QLabel* m_profession;
};

// One member's on-call time: the start and end dates and times (with the overnight tag
// and the duty-ends-soon box) beside the member's details.
class OnCallScheduleItem : public QWidget {
    Q_OBJECT
public:
    struct Row {
        std::int64_t memberOrvoId = 0;
        QDateTime start;
        QDateTime end;
        QString startTime;
        QString endTime;
        QString note;
        QColor background;
        std::vector<AppointmentLabel> labels;
        std::optional<QFont> nameFont;
    };
    OnCallScheduleItem(Row row, OnCallViewContext context, QWidget* parent = nullptr);
    // The duty-ends-soon box, or null; decided once, when the row is made.
    QWidget* endsSoonBox() const { return m_endsSoon; }
    QWidget* overnightTag() const { return m_overnight; }
    ShiftMemberDetails* member() const { return m_member; }

private:
    QWidget* m_endsSoon = nullptr;
    QWidget* m_overnight = nullptr;
    ShiftMemberDetails* m_member;
};

} // namespace orvo
