/*
 * Builds the endpoint modules and hands them to the service through unique_ptr. The order of the
 * addModule calls is part of the behaviour: as the notes inside say, some modules have to come
 * before others that deal with the same requests. The token relay also has to exist before the
 * module that borrows it, and the contacts module is returned for direct use by the caller.
 */
#include "app_config_module.h"
#include "call_sessions_module.h"
#include "catch_up_module.h"
#include "contacts_module.h"
#include "emr_search_module.h"
#include "files_module.h"
#include "local_service.h"
#include "non_member_messages_module.h"
#include "quick_messages_module.h"
#include "rtc_module.h"
#include "uploads_module.h"
#include "vc_module.h"
#include "visit_path_module.h"

namespace orvo::localservice {

ContactsModule& installModules(LocalService& service) {
    service.addModule(std::make_unique<FilesModule>());
    auto directory = std::make_unique<ContactsModule>();
    // Taken before the move: the pointer changes hands but the object stays where it is, so the
    // reference remains good while the module lives.
    ContactsModule& contacts = *directory;
    service.addModule(std::move(directory));
    service.addModule(std::make_unique<CatchUpModule>());
    service.addModule(std::make_unique<AppConfigModule>());
    service.addModule(std::make_unique<VisitPathModule>());
    service.addModule(std::make_unique<UploadsModule>());
    service.addModule(std::make_unique<NonMemberMessagesModule>());
    service.addModule(std::make_unique<QuickMessagesModule>());
    // Before the room relay: a seeded call history or a forced click-to-call reply wins.
    service.addModule(std::make_unique<CallSessionsModule>());
    // Before the virtual-conversation module: it owns the /__test/vc/voice control.
    auto rtc = std::make_unique<RtcModule>(service);
    RtcModule* relay = rtc.get();
    service.addModule(std::move(rtc));
    service.addModule(std::make_unique<VcModule>(
        service, [relay](const QString& room, const QString& identity, bool voice) {
            return relay->issueToken(room, identity, voice);
        }));
    service.addModule(std::make_unique<EmrSearchModule>(service));
    return contacts;
}

} // namespace orvo::localservice
