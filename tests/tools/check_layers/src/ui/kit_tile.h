#pragma once

#include <QFrame>

// A kit control: what derives from it is a widget too.
class KitTile : public QFrame {};
