# Writes the desktop launcher of the installed program at install time, when the prefix is known.
# Set before it: PELLOMAR_LAUNCHER_NAME, _ICON, _FILE and _PROGRAM (the last two below the prefix).

set(program "${CMAKE_INSTALL_PREFIX}/${PELLOMAR_LAUNCHER_PROGRAM}")
# Exec by the Desktop Entry rules: the path quoted when it holds a reserved character (with ", `,
# $ and \ escaped inside the quotes), % doubled, then \ escaped once more as in every string value.
set(exec "${program}")
if(exec MATCHES "[ \t\n\"'\\\\><~|&;$*?#()`]")
  string(REPLACE "\\" "\\\\" exec "${exec}")
  string(REPLACE "\"" "\\\"" exec "${exec}")
  string(REPLACE "`" "\\`" exec "${exec}")
  string(REPLACE "$" "\\$" exec "${exec}")
  set(exec "\"${exec}\"")
endif()
string(REPLACE "%" "%%" exec "${exec}")
string(REPLACE "\\" "\\\\" exec "${exec}")
string(REPLACE "\n" "\\n" exec "${exec}")

set(launcher "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/${PELLOMAR_LAUNCHER_FILE}")
message(STATUS "Installing: ${launcher}")
file(WRITE "${launcher}" "[Desktop Entry]
Type=Application
Name=${PELLOMAR_LAUNCHER_NAME}
Comment=Prints the restaurant's orders, tickets and labels
Exec=${exec}
Icon=${PELLOMAR_LAUNCHER_ICON}
Categories=Office;
Terminal=false
StartupNotify=false
")
