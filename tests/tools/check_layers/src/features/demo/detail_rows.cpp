#include "features/demo/detail_rows.h"
// Planted: a store include in a screen known by its type only.
#include "database/repositories/chat_repository.h"

DetailRow::DetailRow(DemoCubit& cubit)
    : KitTile()
    , m_cubit(cubit) {}

// Planted: an engine call with no include of the engine (it comes through the holder's header).
void DetailRow::pause() {
    ChatManager::instance().pauseSip();
}
