/*
 * Turns a request to talk to a contact into a navigation or a subject dialog, and the confirmed
 * subject into a new conversation that is then opened. The main path tests its cases in a fixed
 * order, and the first three end it: existing conversations, a group without write rights, an
 * on-call group asked for from elsewhere. Only then comes the offer to talk to the person an away
 * contact forwards to. A wait can outlast the asking view, so mounted() is tested again before the
 * navigator is used.
 */
#include "features/chat_list/create_conversation_mixin.h"

#include "features/app_services/app_routes.h"
#include "features/app_services/navigator_utils.h"
#include "features/chat_list/chats_cubit.h"
#include "foundation/async/detached.h"
#include "foundation/errors/argument_error.h"
#include "messaging/sip/sip_util.h"
#include "ui/dialogs/confirmation_dialogs.h"
#include "ui/dialogs/conversation_dialogs.h"
#include "ui/widgets/avatar.h"
#include "ui/widgets/interaction.h"

#include <QDateTime>

namespace orvo {

namespace {

// The explicit return type gives std::visit one type for all alternatives and avoids a copy. The
// reference points into the contact and must not outlive it, so callers that keep the base for a
// callback copy it.
const ContactEntityBase& baseOf(const ContactEntity& contact) {
    return std::visit([](const auto& c) -> const ContactEntityBase& { return c; }, contact);
}

QString nameOf(const ContactEntity& contact, ContactsNameOrder order) {
    return std::visit([order](const auto& c) { return c.formatName(order); }, contact);
}

// An unset displayOrder falls back to first name first; calling an empty std::function would
// throw.
ContactsNameOrder orderOf(const CreateConversationContext& context) {
    return context.displayOrder ? context.displayOrder() : ContactsNameOrder::firstNameLastName;
}

// A group the user may not write to: a messaging group left, or an organisation group
// or role that allows neither group messages nor broadcasts.
bool cannotWriteTo(const ContactEntity& contact) {
    if (const auto* group = std::get_if<MessagingGroupEntity>(&contact)) {
        return !group->isMember;
    }
    if (const auto* group = std::get_if<OrganizationGroupEntity>(&contact)) {
        return !group->canCreateGroupMessage() && !group->canCreateBroadcast();
    }
    // Every other kind passes, on-call groups included; onCreateChatWithContact() deals with those
    // in a later step.
    return false;
}

// Whether the user picks the type, and whether only broadcasts are allowed.
std::pair<bool, bool> conversationTypeChoice(const ContactEntity& contact) {
    // Both rights give {true, false}, so the user picks. Broadcasts alone give {false, true}.
    // Group messages alone, or neither right, give {false, false}, as for a person.
    const auto choice = [](const auto& group) {
        const bool broadcast = group.canCreateBroadcast();
        const bool groupMessage = group.canCreateGroupMessage();
        return std::pair{broadcast && groupMessage, broadcast && !groupMessage};
    };
    if (const auto* group = std::get_if<OrganizationGroupEntity>(&contact)) {
        return choice(*group);
    }
    if (const auto* group = std::get_if<OnCallGroupEntity>(&contact)) {
        return choice(*group);
    }
    return {false, false};
}

// The contact as the subject dialog shows it: its name in the user's order, its kind and,
// for a person, the presence and the picture.
SubjectDialogContact subjectContact(const CreateConversationContext& context, const ContactEntity& contact) {
    const ContactEntityBase& base = baseOf(contact);
    SubjectDialogContact shown;
    shown.id = base.orvoId;
    shown.name = nameOf(contact, orderOf(context));
    shown.type = base.contactType;
    if (const auto* individual = std::get_if<IndividualEntity>(&contact)) {
        shown.presence = individual->presenceStatus;
        shown.avatarAddress = avatarPictureAddress(individual->avatar);
    }
    return shown;
}

// The new conversation the subject dialog starts; stored only with its first message.
ConversationEntity newConversation(const ContactEntityBase& contact, const SubjectModel& result) {
    ConversationEntity conversation;
    conversation.uuid = SipUtil::generateCallId();
    conversation.subject = result.subject;
    conversation.contactOrvoId = contact.orvoId;
    conversation.contactType = contact.contactType;
    conversation.status = ConversationStatus::active;
    // A result without a type becomes an ordinary chat, so a broadcast depends on the dialog
    // putting its type into the result.
    conversation.type = result.type.value_or(ConversationType::chat);
    conversation.lastUpdatedAt = QDateTime::currentDateTime();
    conversation.lastMessageToDisplayId = 0;
    return conversation;
}

// Tested only where a lookup is needed, so a context without chats still serves askSubject() and
// startBroadcast().
ChatsCubit& chatsOf(const CreateConversationContext& context) {
    if (context.chats == nullptr) {
        throw StateError(QStringLiteral("Starting a conversation needs the conversation list's holder"));
    }
    return *context.chats;
}

} // namespace

Task<> CreateConversationMixin::onCreateChatWithContact(CreateConversationContext context,
                                                        ContactEntity contact, CreateChatOptions options) {
    const ContactEntityBase base = baseOf(contact);
    if (options.checkExistingConversations) {
        const std::vector<ConversationView> existing =
            co_await chatsOf(context).conversationsWithContact(base.orvoId);
        // Existing conversations end the request even when the view has gone, so the code below
        // never starts another one beside them.
        if (!existing.empty()) {
            if (context.mounted()) {
                ChooseChatArgs arguments{.contact = base.orvoId,
                                         .isFromOnCallDetails = options.isFromOnCallDetails};
                for (const ConversationView& conversation : existing) {
                    arguments.conversations << conversation.uuid;
                }
                // The chooser receives the media file by id, so a file without an id is not passed
                // on.
                if (options.mediaFileToSend && options.mediaFileToSend->id) {
                    arguments.mediaFile = *options.mediaFileToSend->id;
                }
                NavigatorUtils::push(*context.navigator, routes::kChooseChatModal, arguments);
            }
            co_return;
        }
    }
    // Comes after the lookup, so a group the user has left can still offer its existing
    // conversations when the caller asked for that check.
    if (cannotWriteTo(contact)) {
        if (context.mounted()) {
            NavigatorUtils::push(*context.navigator, routes::kGroupDetails,
                                 {.orvoId = baseOf(contact).orvoId});
        }
        co_return;
    }
    // The flag prevents a circle: a request from the group's details goes on to the dialog, while
    // any other is sent to those details first.
    if (std::holds_alternative<OnCallGroupEntity>(contact) && !options.isFromOnCallDetails) {
        if (context.mounted()) {
            NavigatorUtils::push(*context.navigator, routes::kOnCallGroupDetails,
                                 {.orvoId = baseOf(contact).orvoId});
        }
        co_return;
    }
    // Still holds after the forwarding step below, which can only swap one individual for another,
    // and individuals give {false, false}.
    const auto [checkType, isBroadcast] = conversationTypeChoice(contact);
    if (!context.mounted()) {
        co_return;
    }
    if (std::holds_alternative<IndividualEntity>(contact)) {
        contact = co_await checkContactAwayForwarding(context, contact);
    }
    if (!context.mounted()) {
        co_return;
    }
    // Read after the possible swap. If A is away, forwards to B and the user agrees, the dialog
    // and the new conversation carry B's id, not A's.
    const ContactEntityBase chosen = baseOf(contact);
    CreateConversationSubjectDialog::Options dialog;
    dialog.checkType = checkType;
    dialog.continueCreationFlow = true;
    if (options.mediaFileToSend && options.mediaFileToSend->id) {
        dialog.mediaFileToSendId = *options.mediaFileToSend->id;
    }
    // Captures copies, so the callback holds no reference into this coroutine. It is a plain
    // function that cannot await, hence the detached run. The whole file goes along for the
    // preview, even one without an id.
    dialog.continueWith = [chosen, file = options.mediaFileToSend](Navigator& navigator,
                                                                   const SubjectModel& result) {
        ConversationNavigation open;
        open.isNew = true;
        open.mediaFileToPreview = file;
        runDetached(NavigatorUtils::navigateToConversation(navigator, newConversation(chosen, result), open),
                    QStringLiteral("Opening the new conversation failed"));
    };
    // Wrapped only when set: a lambda around an empty std::function would look set to the dialog
    // and throw when called.
    if (options.onResult) {
        dialog.onResult = [onResult = options.onResult](Navigator&, const SubjectModel&) { onResult(); };
    }
    (void)co_await CreateConversationSubjectDialog::show(*context.navigator, subjectContact(context, contact),
                                                         isBroadcast, std::move(dialog));
}

// Goes straight to the dialog: it looks up no conversations, tests no rights and follows no
// forwarding, so the caller decides beforehand whether the group may get a broadcast.
Task<> CreateConversationMixin::startBroadcast(CreateConversationContext context, ContactEntity contact) {
    if (!context.mounted()) {
        co_return;
    }
    CreateConversationSubjectDialog::Options dialog;
    dialog.continueCreationFlow = true;
    dialog.continueWith = [chosen = baseOf(contact)](Navigator& navigator, const SubjectModel& result) {
        ConversationNavigation open;
        open.isNew = true;
        runDetached(NavigatorUtils::navigateToConversation(navigator, newConversation(chosen, result), open),
                    QStringLiteral("Opening the new broadcast failed"));
    };
    (void)co_await CreateConversationSubjectDialog::show(*context.navigator, subjectContact(context, contact),
                                                         true, std::move(dialog));
}

Task<std::optional<SubjectModel>> CreateConversationMixin::askSubject(CreateConversationContext context,
                                                                      ContactEntity contact) {
    if (!context.mounted()) {
        co_return std::nullopt;
    }
    const auto [checkType, isBroadcast] = conversationTypeChoice(contact);
    // With no continueWith set, the subject only goes back to the caller, who has to create and
    // open the conversation.
    CreateConversationSubjectDialog::Options dialog;
    dialog.checkType = checkType;
    co_return co_await CreateConversationSubjectDialog::show(
        *context.navigator, subjectContact(context, contact), isBroadcast, std::move(dialog));
}

Task<ContactEntity> CreateConversationMixin::checkContactAwayForwarding(CreateConversationContext context,
                                                                        ContactEntity contact) {
    const ContactsNameOrder order = orderOf(context);
    const std::optional<std::int64_t> user =
        context.sessionUserOrvoId ? context.sessionUserOrvoId() : std::nullopt;
    // Points into this coroutine's own copy of the contact, so it stays valid across both waits.
    const auto* away = std::get_if<IndividualEntity>(&contact);
    // Compares two optionals. Forwarding to the user's own id stops here, as it would offer a
    // conversation with oneself; so does the case where neither id is set. Forwarding to 7 with
    // user 5 goes on.
    if (away == nullptr || away->presenceStatus != PresenceStatus::away || away->forwardingOrvoId == user) {
        co_return contact;
    }
    std::optional<IndividualEntity> target;
    if (away->forwardingOrvoId) {
        target = co_await chatsOf(context).storedIndividual(*away->forwardingOrvoId);
    }
    // No forwarding id, a person the lookup does not find and a closed view all end alike: the
    // original contact, with no question asked.
    if (!target || !context.mounted()) {
        co_return contact;
    }
    const QString awayName = away->formatName(order);
    ConfirmationOptions question;
    question.message = uiText(QStringLiteral("message.conversation.user_away.message_forward"),
                              {{QStringLiteral("value"), target->formatName(order)}});
    question.positiveIsDefault = true;
    const bool forward = co_await showConfirmationDialog(
        *context.navigator,
        uiText(QStringLiteral("message.conversation.user_away.title"), {{QStringLiteral("value"), awayName}}),
        std::move(question));
    // Declining keeps the away contact. Forwarding goes one step only, since the target's own
    // presence is not examined.
    co_return forward ? ContactEntity(*target) : contact;
}

} // namespace orvo
