#include "right_base.h"
