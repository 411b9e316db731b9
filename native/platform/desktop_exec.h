#pragma once
// The Exec key of a desktop entry (XDG autostart files). Two layers of escaping: the key's
// quoting rules (an argument holding a reserved character is quoted; inside the quotes '"', '`',
// '$' and '\' are escaped with '\'; a literal '%' is written "%%"), and on top of them the
// string escapes of every desktop-file value ('\' as "\\"; newline, tab and CR as \n, \t, \r).

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pellomar::platform {

// One argument in the key's quoting rules (before the string escapes).
std::string exec_argument(std::string_view argument);

// The Exec value, as the file holds it, that starts `arguments` (the program first).
std::string desktop_exec_value(const std::vector<std::string>& arguments);

struct ExecProgram {
  std::string program;  // unescaped: the path the system starts
  std::string rest;     // what follows the program, as the file holds it, leading blanks removed
  bool operator==(const ExecProgram&) const = default;
};

// The program of an Exec value as the file holds it, read by the same rules. None when the value
// breaks them (an unknown string escape, an unclosed quote, an unquoted reserved character, a
// field code in the program) or names no program.
std::optional<ExecProgram> split_exec_value(std::string_view value);

}  // namespace pellomar::platform
