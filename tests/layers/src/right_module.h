#include "src/render/right_pure.h"
#include "hosta/right_core.h"
