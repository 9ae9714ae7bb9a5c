#pragma once

// Planted: a lower layer includes a feature above it.
#include "features/demo/demo_cubit.h"
