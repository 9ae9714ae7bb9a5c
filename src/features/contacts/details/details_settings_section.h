#pragma once

#include "features/contacts/details/conversation_details_state.h"

#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

class QLabel;
class QPushButton;
class QAbstractButton;

namespace orvo {

class SlidingSwitch;

// One row of a details settings block, 50 high: icon, title, optional trailing view. A row
// without a tap action reads as disabled (the hint colour).
class DetailsSettingsSectionItem : public QWidget {
    Q_OBJECT
public:
    DetailsSettingsSectionItem(char16_t icon, const QString& title, QWidget* trailing = nullptr,
                               std::optional<QColor> color = std::nullopt, std::function<void()> onTap = {},
                               QWidget* parent = nullptr);
    QLabel* title() const { return m_title; }
    QWidget* trailing() const { return m_trailing; }
    bool tappable() const { return static_cast<bool>(m_onTap); }

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    QLabel* m_glyph;
    QLabel* m_title;
    QWidget* m_trailing;
    std::function<void()> m_onTap;
};

// The conversation's settings at the end of both details lists: favourite, mute and
// archive switches over the shared flags, then (while expanded) upload to the EMR, print
// and delete. `expanded` is the block's own open state, kept by the screen so a rebuild
// of the list keeps it.
class DetailsSettingsSection : public QWidget {
    Q_OBJECT
public:
    struct Actions {
        std::function<void()> uploadToEmr;
        std::function<void()> print;
        std::function<void()> deleteConversation;
    };
    DetailsSettingsSection(ObservableFlag& starred, ObservableFlag& muted, ObservableFlag& archive,
                           ObservableFlag& expanded, Actions actions, QWidget* parent = nullptr);

    QPushButton* toggle() const { return m_toggle; }
    std::vector<DetailsSettingsSectionItem*> rows() const { return m_rows; }
    SlidingSwitch* favoriteSwitch() const { return m_favorite; }
    SlidingSwitch* muteSwitch() const { return m_mute; }
    SlidingSwitch* archiveSwitch() const { return m_archive; }

private:
    void render();
    SlidingSwitch* flagSwitch(ObservableFlag& flag);

    ObservableFlag& m_starred;
    ObservableFlag& m_muted;
    ObservableFlag& m_archiveFlag;
    ObservableFlag& m_expanded;
    Actions m_actions;
    QPushButton* m_toggle;
    SlidingSwitch* m_favorite;
    SlidingSwitch* m_mute;
    SlidingSwitch* m_archive;
    std::vector<DetailsSettingsSectionItem*> m_rows;
    std::vector<Subscription> m_listeners;
};

// The conversation's subject at the top of the details: the bold label, then the subject,
// cut with an ellipsis after 2 lines, or 10 once tapped; another tap collapses it.
class DetailsExpandingSubject : public QWidget {
    Q_OBJECT
public:
    static constexpr int kCollapsedLines = 2;
    static constexpr int kExpandedLines = 10;

    DetailsExpandingSubject(QString subject, ObservableFlag& expanded, QWidget* parent = nullptr);
    // The lines drawn at the current width, and whether the last of them is cut.
    int shownLines() const;
    bool elided() const;

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    struct Laid {
        int lines = 0;
        int total = 0;
        int height = 0;
    };
    Laid lay(int width, QPainter* painter) const;
    int maxLines() const;

    QString m_subject;
    ObservableFlag& m_expanded;
    Subscription m_listener;
};

} // namespace orvo
