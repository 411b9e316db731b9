#include "hosta/gtk/right_backend.h"
