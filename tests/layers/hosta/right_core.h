#include "platform/right_api.h"
#include "base/right_base.h"
