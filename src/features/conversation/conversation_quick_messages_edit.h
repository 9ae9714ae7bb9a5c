#pragma once

#include "database/entities/quick_message_entity.h"
#include "features/app_services/app_routes.h"
#include "foundation/async/task.h"
#include "ui/navigation/navigator.h"

#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QLabel;
class QPushButton;

namespace orvo {

class OrvoTextField;
class QuickMessagesCubit;

// The workspace's quick messages, for the editor opened from the virtual-conversation
// workspace (its holder lands with the workspace).
class OmbrixQuickMessages {
public:
    virtual ~OmbrixQuickMessages() = default;
    virtual Task<> createQuickMessage(QString text) = 0;
};

// Writes a new quick message or changes one: one application text field (with its copy
// and paste rules) of at most 500 characters, cancel, and done (a progress ring while the
// request runs). An empty text is refused; a duplicate keeps the editor open with
// "exists"; a failed request shows the server's message and keeps it open; success
// closes it with a toast.
class ConversationQuickMessagesEdit : public QWidget {
    Q_OBJECT
public:
    static constexpr const char* kRouteName = "ConversationQuickMessagesAdd";
    static constexpr int kMaxLength = 500;

    // The arguments of routes::kConversationQuickMessagesAdd for a new quick message:
    // "text" (masked in the log) and "isOmbrix".
    static QuickMessageEditArgs addArguments(std::optional<QString> text = std::nullopt,
                                             bool isOmbrix = false);
    // Its arguments for a change: "quickMessage" (its id), "text" and "isOmbrix" false.
    static QuickMessageEditArgs editArguments(const QuickMessageEntity& message);

    // `ombrix` is needed only with `isOmbrix`.
    ConversationQuickMessagesEdit(QuickMessagesCubit& cubit, Navigator& navigator,
                                  std::optional<QuickMessageEntity> message, const QString& text,
                                  bool isOmbrix, OmbrixQuickMessages* ombrix = nullptr,
                                  QWidget* parent = nullptr);
    ~ConversationQuickMessagesEdit() override;

    OrvoTextField* field() const { return m_field; }
    QPushButton* doneButton() const { return m_done; }
    QPushButton* cancelButton() const { return m_cancel; }
    bool isBusy() const { return m_busy; }

    Task<> save();

private:
    void setBusy(bool busy);
    void closeEditor();

    QuickMessagesCubit& m_cubit;
    Navigator& m_navigator;
    std::optional<QuickMessageEntity> m_message;
    bool m_isOmbrix;
    OmbrixQuickMessages* m_ombrix;
    OrvoTextField* m_field;
    QPushButton* m_done;
    QPushButton* m_cancel;
    QWidget* m_progress;
    bool m_busy = false;
};

} // namespace orvo
