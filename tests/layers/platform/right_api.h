#include "base/right_base.h"
