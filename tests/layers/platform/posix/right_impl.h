#include "platform/right_api.h"
