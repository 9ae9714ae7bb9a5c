#pragma once

#include "features/ombrix/virtual_conversations_bloc.h"
#include "foundation/async/subscription.h"
#include "foundation/async/task.h"
#include "ui/navigation/navigator.h"

#include <QWidget>

#include <optional>

class QLabel;
class QListView;
class QPushButton;
class QStandardItemModel;

namespace orvo {

// A quick form before it is attached, or a form a patient filled in: the form's name and
// its fields' labels (with the patient's answers for a submission); with the attach
// action it answers true when the agent attaches the form.
class QuickFormPreviewModal : public QWidget {
public:
    static constexpr RouteName kPreviewRoute{"QuickFormPreview"};
    static constexpr RouteName kSubmissionRoute{"QuickFormSubmission"};
    QuickFormPreviewModal(const VcQuickForm& form, bool showAttachButton,
                          const ::orvo_protobuf::chat::FormSubmission* submission, Navigator& navigator,
                          QWidget* parent = nullptr);

    // Route "QuickFormPreview"; true when the agent chose to attach the form.
    static Task<bool> showFormPreview(Navigator& navigator, VcQuickForm form, bool showAttachButton = true);
    // Route "QuickFormSubmission", without the attach action.
    static Task<> showFormSubmission(Navigator& navigator, ::orvo_protobuf::chat::FormSubmission submission);

    QLabel* title() const { return m_title; }
    QPushButton* attachButton() const { return m_attach; }
    QLabel* fields() const { return m_fields; }

private:
    QLabel* m_title = nullptr;
    QLabel* m_fields = nullptr;
    QPushButton* m_attach = nullptr;
};

// The screen on which the agent picks one of the selected chat widget's quick forms: a
// tap previews the form, and attaching it closes the screen with that form.
class QuickFormsList : public QWidget {
public:
    static constexpr const char* kRouteName = "QuickFormsList";

    QuickFormsList(VirtualConversationsBloc& inbox, Navigator& navigator, QWidget* parent = nullptr);
    ~QuickFormsList() override;

    // Pushes the list; the chosen form, or nothing.
    static Task<std::optional<VcQuickForm>> show(Navigator& navigator, VirtualConversationsBloc& inbox);

    QListView* list() const { return m_list; }

private:
    void render(const VirtualConversationsState& state);
    Task<> pick(VcQuickForm form);

    VirtualConversationsBloc& m_inbox;
    Navigator& m_navigator;
    QListView* m_list = nullptr;
    QStandardItemModel* m_model = nullptr;
    std::vector<VcQuickForm> m_forms;
    Subscription m_states;
};

} // namespace orvo
