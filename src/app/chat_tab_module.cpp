#include "app/app_modules.h"

#include "app/chat_tab_scope.h"
#include "auth/auth_bloc.h"
#include "features/chat_list/chats_cubit.h"
#include "features/chat_list/chats_provider.h"
#include "features/chat_list/chats_screen.h"
#include "features/conversation/conversation_screen.h"
#include "features/ombrix/ombrix_chats_switcher.h"
#include "features/ombrix/ombrix_holders.h"
#include "features/startup/app_config_cubit.h"
#include "features/startup/user_settings_cubit.h"
#include "features/visit_path/visit_path_holders.h"
#include "features/visit_path/visit_path_map.h"
#include "features/visit_path/visit_path_screen_context.h"
#include "foundation/errors/argument_error.h"

#include <QPointer>

namespace orvo {

// The chat tab: the conversation list beside the opened conversation, switched with the
// patient inbox while the workspace is on, under the active-visit bar.
QWidget* ConversationModule::buildChatTab(AuthBloc& signedIn) {
    AuthBloc* bloc = &signedIn;
    // Built for a sign-in, every holder the tab reads is there; one missing is a wiring fault.
    const auto required = [](auto* holder, const char* name) -> decltype(*holder) {
        if (holder == nullptr) {
            throw StateError(
                QStringLiteral("The chat tab cannot be built without %1").arg(QString::fromLatin1(name)));
        }
        return *holder;
    };
    ChatsCubit& chatList = required(chats.get(), "the conversation list");
    ChatsProvider& opened = required(provider.get(), "the opened conversation");
    ChatTabScope& lists = required(chatTab.get(), "the chat tab's lists");
    UserSettingsCubit& userSettings = required(reads.settings->userSettings.get(), "the user settings");
    OmbrixHolders& workspace = required(reads.patients->ombrix.get(), "the patient workspace");
    VisitPathHolders& visitPath = required(reads.visitPath->holders.get(), "the visit path");
    AppConfigCubit& config = required(reads.config, "the app configuration");
    ChatsScreen::ConversationPane pane;
    pane.build = [this](const OpenedConversation& opened) { return buildConversation(opened); };
    pane.update = [](QWidget* widget, const OpenedConversation& opened) {
        if (auto* provider = qobject_cast<ConversationProvider*>(widget)) {
            provider->update(opened);
        }
    };
    ChatsScreenHooks hooks = lists.screenHooks();
    hooks.catchUp = reads.catchUp;
    ChatsScreen* chats = screens.make<ChatsScreen>(
        chatList, opened, std::move(pane),
        [settings = &userSettings] { return settings->state().contactsDisplayOrder; }, std::move(hooks));
    auto* switcher = reads.patients->screens.make<OmbrixChatsSwitcher>(
        chats, workspace, [bloc]() -> std::optional<AppUserEntity> { return bloc->state().sessionUser; });
    // The segments follow the ombrixChat feature as the configuration arrives and changes.
    const auto follow = [config = &config, target = QPointer<OmbrixChatsSwitcher>(switcher),
                         list = QPointer<ChatsScreen>(chats)] {
        const bool enabled = config->isFeatureAvailable(OptionalFeatureValue::ombrixChat);
        if (target) {
            target->setWorkspaceEnabled(enabled);
        }
        if (list) {
            list->setHostedInSwitcher(enabled);
        }
    };
    follow();
    reads.patients->workspaceFeature = config.listen([follow](const auto&) { follow(); });
    // A staff conversation opened from elsewhere (a contact, a notification, a search) is shown
    // beside the staff list, never left behind the patient inbox.
    reads.patients->staffConversationOpened =
        opened.listen([target = QPointer<OmbrixChatsSwitcher>(switcher)](const auto& conversation) {
            if (target && conversation) {
                target->showSegment(OmbrixChatsSwitcher::Segment::primary);
            }
        });
    switcher->setRoomFactory(
        [patients = reads.patients](const VcConversation& conversation, std::function<void()> close) {
            return patients->buildRoom(conversation, std::move(close));
        });
    // The way into the visit path: the active-visit bar over the chat tab while clocked in.
    VisitPathScreenContext context;
    context.holders = &visitPath;
    context.navigator = reads.navigator;
    // The window always shows the two panes: the compact bar.
    return reads.visitPath->screens.make<ActiveVisitingPopup>(std::move(context), true, switcher);
}

} // namespace orvo
