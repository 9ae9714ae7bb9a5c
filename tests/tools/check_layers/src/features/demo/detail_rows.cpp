#include "features/demo/detail_rows.h"

DetailRow::DetailRow(DemoCubit& cubit)
    : KitTile()
    , m_cubit(cubit) {}

// Planted: an engine call with no include of the engine (it comes through the holder's header).
void DetailRow::pause() {
    ChatManager::instance().pauseSip();
}
