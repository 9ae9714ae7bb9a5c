#pragma once

#include "features/chat_list/new_chat_cubit.h"
#include "features/contacts/details/member_picker_context.h"
#include "foundation/async/subscription.h"
#include "foundation/async/task.h"

#include <QWidget>

#include <functional>
#include <memory>

class QLabel;
class QPushButton;
class QScrollArea;
class QToolButton;

namespace orvo {

class OrvoTextField;

class OrvoCloseButton;

// The bar of a conversation without recipients: the title and a close button.
class NewChatAppBar : public QWidget {
    Q_OBJECT
public:
    explicit NewChatAppBar(std::function<void()> onClose, QWidget* parent = nullptr);
    OrvoCloseButton* closeButton() const { return m_close; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    OrvoCloseButton* m_close;
};

// The recipient choice above the composer: the members (a prompt row while there are
// none, else chips and an edit button), the group name for two or more, the subject.
// Files dropped on it go to the composer through `shareFile`; without one it takes no drops.
class NewChatContent : public QWidget {
    Q_OBJECT
public:
    NewChatContent(NewChatCubit& cubit, MemberPickerContext context,
                   std::function<void(const QString&)> shareFile, QWidget* parent = nullptr);
    ~NewChatContent() override;

    QWidget* promptRow() const { return m_prompt; }
    QToolButton* editButton() const { return m_edit; }
    std::vector<QLabel*> chips() const { return m_chipLabels; }
    OrvoTextField* nameInput() const { return m_name; }
    OrvoTextField* subjectInput() const { return m_subject; }
    QWidget* nameBlock() const { return m_nameBlock; }
    // Opens the member picker with the current members; a confirmed choice replaces them.
    Task<> openMemberPicker();
    // The dropped files, in order; only the first is taken.
    void dropFiles(const QStringList& paths);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    void render();
    void layoutChips();

    NewChatCubit& m_cubit;
    MemberPickerContext m_context;
    std::function<void(const QString&)> m_shareFile;
    QToolButton* m_edit;
    QWidget* m_box;
    QWidget* m_prompt;
    QScrollArea* m_chipsArea = nullptr;
    QWidget* m_chipsHost;
    std::vector<QLabel*> m_chipLabels;
    QWidget* m_nameBlock;
    OrvoTextField* m_name;
    OrvoTextField* m_subject;
    std::vector<IndividualEntity> m_shown;
    bool m_picking = false;
    Subscription m_state;
};

} // namespace orvo
