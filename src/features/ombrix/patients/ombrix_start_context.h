#pragma once

#include "features/ombrix/ombrix_auth_cubit.h"
#include "features/ombrix/patients/patients_search_cubit.h"
#include "features/ombrix/virtual_conversations_bloc.h"
#include "foundation/async/task.h"

#include <functional>

namespace orvo {

class Navigator;

// What the screens that start a conversation reach: the route stack, the service session and
// the inbox (its selected chat widget and widget list), and the two EMR switches of the
// signed-in user's configuration.
struct OmbrixStartContext {
    Navigator* navigator = nullptr;
    OmbrixAuthCubit* auth = nullptr;
    VirtualConversationsBloc* inbox = nullptr;
    // The configuration's emr_integration switch: the list form then waits for the agent.
    std::function<bool()> emrIntegrationSwitch;
    // The emrIntegration feature: the settings row then offers the EMR database choice.
    std::function<bool()> emrFeature;
};

// The inbox's new-conversation action: the new-chat screen for the selected chat widget
// (nothing without one), with its own patient search.
void openOmbrixNewChat(const OmbrixStartContext& context);
// The start screen for a patient, pushed over the current route or in its place; completes
// when the start screen is gone.
Task<> pushOmbrixStartConversation(OmbrixStartContext context, VcPatient patient, bool replaceTop);
// The create-patient screen; completes when it is closed or replaced.
Task<> pushCreatePatient(OmbrixStartContext context);

} // namespace orvo
