#include "platform/posix/right_impl.h"
