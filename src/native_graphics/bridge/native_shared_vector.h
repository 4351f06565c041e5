#pragma once

// The copy-on-write vector lives below the layers that publish with it.
#include "native_graphics/native_shared_vector.h"
