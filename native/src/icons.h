#pragma once
// The program's icon, a printer issuing a ticket on a dark square, as PNG files built into the
// program: 32 x 32 for the tray and the windows' default, 128 x 128 for the settings window.

#include <span>

namespace pellomar {

extern const std::span<const unsigned char> TRAY_ICON_BYTES;
extern const std::span<const unsigned char> WINDOW_ICON_BYTES;

}  // namespace pellomar
