#include "hosta/right_core.h"
#include "platform/right_api.h"
