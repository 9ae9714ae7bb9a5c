/*
 * Looks up one on-call group and emits it as loaded, with an empty group when none is found; a
 * lookup that throws emits nothing.
 */
#include "app/on_call_route_cubit.h"

#include "database/repositories/contacts_repository.h"

namespace orvo {

OnCallRouteCubit::OnCallRouteCubit(std::int64_t orvoId)
    : Cubit<OnCallRouteState>(OnCallRouteState{})
    , m_orvoId(orvoId) {}

Task<> OnCallRouteCubit::load() {
    std::optional<OnCallGroupEntity> group = co_await ContactsRepository::findOnCallGroup(m_orvoId);
    emit(OnCallRouteState{.loaded = true, .group = std::move(group)});
}

} // namespace orvo
