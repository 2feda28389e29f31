// The basic types and sizes of every layer, under the name the tree above the platform
// layer uses; they are defined in the lowest layer (platform/types.h).
#pragma once

#include "platform/types.h"
