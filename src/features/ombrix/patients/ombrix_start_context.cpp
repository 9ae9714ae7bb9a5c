/*
 * Pushes the screens of the conversation start as modal pages, each for the chat widget selected
 * in the inbox state at the time of the call. Opening the new-chat screen returns right after the
 * push, while the two coroutines end once their route's result completes. A patient created in the
 * create form leads on to the start screen, which then replaces that form.
 */
#include "features/ombrix/patients/ombrix_start_context.h"

#include "features/ombrix/patients/create_patient_screen.h"
#include "features/ombrix/patients/ombrix_new_chat_screen.h"
#include "features/ombrix/patients/ombrix_start_conversation_screen.h"
#include "foundation/async/detached.h"
#include "foundation/errors/argument_error.h"
#include "ui/navigation/navigator.h"

namespace orvo {
namespace {

// The screens need the stack, the session and the inbox; a route without them is a wiring fault.
void require(const OmbrixStartContext& context) {
    if (!context.navigator || !context.auth || !context.inbox) {
        throw StateError(
            QStringLiteral("The conversation start needs the navigator, the session and the inbox"));
    }
}

} // namespace

void openOmbrixNewChat(const OmbrixStartContext& context) {
    require(context);
    const auto& selected = context.inbox->state().selectedChatWidget;
    // Without a selected widget this returns quietly, whereas the two coroutines below throw.
    if (!selected) {
        return;
    }
    auto* screen = new OmbrixNewChatScreen(context, selected->id(), selected->emr_integration_enabled());
    context.navigator->push(RouteSettings{OmbrixNewChatScreen::kRouteName, std::nullopt}, screen,
                            RouteKind::modalPage);
}

Task<> pushOmbrixStartConversation(OmbrixStartContext context, VcPatient patient, bool replaceTop) {
    require(context);
    const auto& selected = context.inbox->state().selectedChatWidget;
    if (!selected) {
        throw StateError(QStringLiteral("A conversation starts only in a selected chat widget"));
    }
    // Taken before the push, since afterwards the top route would be the new screen itself.
    const RoutePtr replaced = replaceTop ? context.navigator->topRoute() : nullptr;
    // Read first, because the factory below moves the patient away and so can build only one
    // screen.
    const quint32 patientId = patient.id();
    const auto screen = [&]() -> QWidget* {
        return new OmbrixStartConversationScreen(context, std::move(patient), selected->id());
    };
    const RoutePtr route = context.navigator->push(
        RouteSettings{OmbrixStartConversationScreen::kRouteName, Json{{"patient", patientId}}}, screen,
        RouteKind::modalPage);
    if (!route) {
        co_return;
    }
    // The old route goes only after a successful push; with a null route it stays in place.
    if (replaced) {
        context.navigator->removeRoute(replaced);
    }
    Completion<QVariant> closed = route->result;
    co_await closed;
}

Task<> pushCreatePatient(OmbrixStartContext context) {
    require(context);
    const auto& selected = context.inbox->state().selectedChatWidget;
    if (!selected) {
        throw StateError(QStringLiteral("A patient is created only in a selected chat widget"));
    }
    const auto screen = [&]() -> QWidget* {
        // The callback holds its own context copy, and the detached task copies the patient.
        // Passing true removes whichever route is on top then, so the form must still be topmost.
        return new CreatePatientScreen(context, selected->id(), [context](const VcPatient& created) {
            // The start screen takes the create form's place.
            runDetached(pushOmbrixStartConversation(context, created, true),
                        QStringLiteral("The start screen failed"));
        });
    };
    const RoutePtr route = context.navigator->push(
        RouteSettings{CreatePatientScreen::kRouteName, std::nullopt}, screen, RouteKind::modalPage);
    if (!route) {
        co_return;
    }
    Completion<QVariant> closed = route->result;
    co_await closed;
}

} // namespace orvo
