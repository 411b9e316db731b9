/*
 * Writes and reads the Exec value of a desktop entry: exec_argument quotes one argument,
 * desktop_exec_value joins the arguments and adds the string escapes, and split_exec_value undoes
 * both layers for the first word only. While undoing them it keeps each character's end position
 * in the file, so the rest of the value can be returned exactly as the file holds it.
 */
#include "platform/desktop_exec.h"

namespace pellomar::platform {

static bool reserved(char c) {
  return std::string_view(" \t\n\"'\\><~|&;$*?#()`").find(c) != std::string_view::npos ||
         static_cast<unsigned char>(c) < 0x20 || c == 0x7f;
}

static bool escaped_in_quotes(char c) { return c == '"' || c == '`' || c == '$' || c == '\\'; }

// An argument is quoted when it is empty, so that it stays a word, or when any character is
// reserved. '%' is doubled whether or not the argument is quoted: `50%` stays unquoted as 50%%,
// and `a$b` becomes "a\$b" inside quotes.
std::string exec_argument(std::string_view argument) {
  bool quote = argument.empty();
  for (char c : argument) quote = quote || reserved(c);
  std::string out;
  if (quote) out += '"';
  for (char c : argument) {
    if (quote && escaped_in_quotes(c)) out += '\\';
    out += c;
    if (c == '%') out += '%';
  }
  if (quote) out += '"';
  return out;
}

static std::string string_escaped(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      default: out += c;
    }
  }
  return out;
}

// The arguments are joined by single spaces before the string escapes are applied, so the argument
// `a"b`, quoted as "a\"b", reaches the file as "a\\"b".
std::string desktop_exec_value(const std::vector<std::string>& arguments) {
  std::string exec;
  for (const std::string& argument : arguments) {
    if (!exec.empty()) exec += ' ';
    exec += exec_argument(argument);
  }
  return string_escaped(exec);
}

namespace {
// The value with its string escapes undone, each character with where it ends in the file.
struct Unescaped {
  std::string text;
  std::vector<size_t> ends;
};
}  // namespace

// ends[i] is the offset in value just past the escape that produced character i: `a\sb` gives the
// text "a b" with ends 1, 3 and 4. A trailing lone '\' fails, and so does an unknown escape.
static std::optional<Unescaped> string_unescaped(std::string_view value) {
  Unescaped out;
  for (size_t at = 0; at < value.size(); ++at) {
    char c = value[at];
    if (c == '\\') {
      if (++at == value.size()) return std::nullopt;
      switch (value[at]) {
        case '\\': c = '\\'; break;
        case 's': c = ' '; break;
        case 'n': c = '\n'; break;
        case 't': c = '\t'; break;
        case 'r': c = '\r'; break;
        default: return std::nullopt;
      }
    }
    out.text += c;
    out.ends.push_back(at + 1);
  }
  return out;
}

static bool blank(char c) { return c == ' ' || c == '\t' || c == '\n'; }

std::optional<ExecProgram> split_exec_value(std::string_view value) {
  const auto unescaped = string_unescaped(value);
  if (!unescaped) return std::nullopt;
  const std::string& text = unescaped->text;

  size_t at = 0;
  while (at < text.size() && blank(text[at])) ++at;
  if (at == text.size()) return std::nullopt;

  std::string word;
  if (text[at] == '"') {
    for (++at;; ++at) {
      if (at == text.size()) return std::nullopt;
      char c = text[at];
      if (c == '"') break;
      if (c == '\\') {
        // Inside quotes, only the four characters of escaped_in_quotes may follow a '\'.
        if (++at == text.size() || !escaped_in_quotes(text[at])) return std::nullopt;
        c = text[at];
      }
      word += c;
    }
    ++at;
    // A closing quote must end the word, so `"a"b` fails.
    if (at < text.size() && !blank(text[at])) return std::nullopt;
  } else {
    for (; at < text.size() && !blank(text[at]); ++at) {
      if (reserved(text[at])) return std::nullopt;
      word += text[at];
    }
  }
  // at - 1 is the word's last character, either the closing quote or the final bare character, and
  // it always lies past the start. Its end therefore maps back to the file offset where the rest
  // begins.
  const size_t end_in_file = unescaped->ends[at - 1];

  // "%%" is a literal '%'; any other field code cannot be part of a program's path.
  std::string program;
  for (size_t i = 0; i < word.size(); ++i) {
    if (word[i] == '%' && (++i == word.size() || word[i] != '%')) return std::nullopt;
    program += word[i];
  }
  // A program that is empty or all blanks fails; quoting an empty string, as in `""`, gives such a
  // program.
  if (program.find_first_not_of(" \t\n\r") == std::string::npos) return std::nullopt;

  // Here rest is still in file form, so leading blanks are skipped both as a raw space or tab and
  // as the escapes \s, \t and \n.
  std::string_view rest = value.substr(end_in_file);
  while (true) {
    if (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t')) {
      rest.remove_prefix(1);
    } else if (rest.starts_with("\\s") || rest.starts_with("\\t") || rest.starts_with("\\n")) {
      rest.remove_prefix(2);
    } else {
      break;
    }
  }
  return ExecProgram{std::move(program), std::string(rest)};
}

}  // namespace pellomar::platform
