#pragma once

#include "database/entities/contact_entity.h"
#include "foundation/i18n/translations.h"

#include <QList>
#include <QString>

#include <cstdint>
#include <optional>

namespace orvo {

// The optional arguments of ContactUtils::assembleContactName.
struct ContactNameParts {
    std::optional<QString> lastName;
    std::optional<QString> email;
    std::optional<QString> acronymPrefix;
    bool isReverse = false;
};

// How people and groups are named on screen.
class ContactUtils {
public:
    using NameParts = ContactNameParts;

    // First and last name (last and first when reversed), the present non-empty ones
    // joined by " " (", " reversed); else the non-empty e-mail, else the id; trimmed.
    // A non-empty prefix comes first, followed by " · ".
    static QString assembleContactName(const std::optional<QString>& firstName, std::int64_t orvoId,
                                       const NameParts& parts = {});

    static bool isValidDisplayName(const IndividualEntity& individual);
    // True when any text is present and not empty.
    static bool checkNames(const QList<std::optional<QString>>& names);
    // The display name when valid; else the non-empty of first and last name joined
    // by ", "; else the e-mail when present; else the id.
    static QString displayContactName(const IndividualEntity& individual);
    static QString getTitle(const IndividualEntity& individual);

    // The group's kind and size, a plural text of the translations.
    static QString groupTypeAndMembersString(const Translations& context, const GroupEntity& group);

    // An individual flagged as a service account, or the virtual-conversation
    // service account (recognised by its e-mail); groups never are.
    static bool isServiceOrHardcodedContact(const ContactEntity& contact);
    // The e-mail of the virtual-conversation service account (a build setting).
    static QString virtualConversationServiceEmail();
};

} // namespace orvo
