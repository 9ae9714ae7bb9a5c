/*
 * Holds a search as one plain value: four separate hit lists, plus a single list of conversation
 * views that the hits refer to by uuid. The helpers join the two sides on read, first turning hits
 * into an ordered set of uuids and then looking each uuid up among the views. Nothing is cached,
 * so a result reflects the lists as they stand at the call.
 */
#pragma once

#include "database/entities/chat_message_entity.h"
#include "database/entities/conversation_entity.h"
#include "database/entities/conversation_view.h"
#include "database/entities/individual_entity.h"
#include "domain/chat/search_result_item.h"
#include "domain/ui/interface_enums.h"
#include "domain/values/state_status.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <algorithm>
#include <optional>

namespace orvo {

using SubjectHit = ConversationSearchResultItem<ConversationEntity>;
using MessageHit = ConversationSearchResultItem<ChatMessageEntity>;
using ParticipantHit = ConversationSearchResultItem<ConversationView>;
using ContactHit = ContactSearchResultItem<IndividualEntity>;

// What one search screen shows: the term, the hits of each searched section and the
// live views of the conversations hit.
struct GeneralSearchState {
    StateStatus status = StateStatus::initial;
    QString search;
    QList<SubjectHit> resultsBySubject;
    QList<MessageHit> resultsByMessage;
    QList<ContactHit> resultsByContacts;
    QList<ParticipantHit> resultsByConversationContacts;
    QList<SearchSection> searchSections = {SearchSection::conversationContacts, SearchSection::subjects,
                                           SearchSection::messages, SearchSection::contacts};
    QList<ConversationView> relatedConversationViews;
    bool searchAmongConversationParticipants = false;
    // A single optional, so at most one section is expanded at a time; empty means none is.
    std::optional<SearchSection> expandedSection;

    // Compares every field, whole hit lists included, and a field added later joins the comparison
    // by itself.
    bool operator==(const GeneralSearchState&) const = default;

    bool searches(SearchSection section) const { return searchSections.contains(section); }
    bool searchMessages() const { return searches(SearchSection::messages); }
    bool searchSubjects() const { return searches(SearchSection::subjects); }
    bool searchContacts() const { return searches(SearchSection::contacts); }
    bool searchConversationContacts() const { return searches(SearchSection::conversationContacts); }

    // Subject hits, then message hits, then participant hits; each uuid once.
    QStringList uniqueConversationUuidsResults() const {
        // With subjects A, B, then messages B, C, then participants A, D, the result is A, B, C,
        // D: the first list to name a uuid fixes its place. Contact hits take no part.
        QStringList uuids;
        const auto add = [&uuids](const QString& uuid) {
            if (!uuids.contains(uuid)) {
                uuids.append(uuid);
            }
        };
        for (const SubjectHit& hit : resultsBySubject) {
            add(hit.conversationUuid);
        }
        for (const MessageHit& hit : resultsByMessage) {
            add(hit.conversationUuid);
        }
        for (const ParticipantHit& hit : resultsByConversationContacts) {
            add(hit.conversationUuid);
        }
        return uuids;
    }

    // The views of the unique uuids in that order; uuids without a view yet are left out.
    QList<ConversationView> combinedUniqueConversationSearchResults() const {
        QList<ConversationView> views;
        for (const QString& uuid : uniqueConversationUuidsResults()) {
            if (auto view = getConversationView(uuid)) {
                views.append(*view);
            }
        }
        return views;
    }

    // Returns a copy, so the caller's view stays valid after this state is replaced; nullopt when
    // no view has that uuid.
    std::optional<ConversationView> getConversationView(const QString& uuid) const {
        const auto it = std::find_if(relatedConversationViews.begin(), relatedConversationViews.end(),
                                     [&uuid](const ConversationView& v) { return v.uuid == uuid; });
        return it == relatedConversationViews.end() ? std::nullopt : std::optional(*it);
    }

    // Starts from a default state, so the term, hits, views, status and expanded section are all
    // dropped. A new setting that must survive clearing has to be copied here as well.
    GeneralSearchState clearStateWithSettings() const {
        GeneralSearchState cleared;
        cleared.searchSections = searchSections;
        cleared.searchAmongConversationParticipants = searchAmongConversationParticipants;
        return cleared;
    }
};

} // namespace orvo
