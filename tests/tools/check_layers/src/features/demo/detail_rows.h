#pragma once

#include "features/demo/demo_cubit.h"
#include "ui/kit_tile.h"

// A screen by its type only (a kit control's subclass in a file named for rows).
class DetailRow : public KitTile {
public:
    explicit DetailRow(DemoCubit& cubit);
    void pause();

private:
    DemoCubit& m_cubit;
};
