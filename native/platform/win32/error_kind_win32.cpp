/*
 * Sorts a system error code into an ErrorKind through windows_error_kind.
 */
#include "platform/error_kind.h"

namespace pellomar::platform {

ErrorKind system_error_kind(int code) { return windows_error_kind(code); }

}  // namespace pellomar::platform
