#include "platform/desktop_exec.h"

#include <gtest/gtest.h>

namespace pellomar {

using platform::desktop_exec_value;
using platform::ExecProgram;
using platform::split_exec_value;

namespace {
// A program path and its Exec value as the desktop file holds it (both escaping layers).
struct Written {
  std::string path;
  std::string value;
};
const Written WRITTEN[] = {
    {"/opt/pellomar/pellomar", "/opt/pellomar/pellomar"},
    {"/opt/quillmere pellomar/pellomar", R"("/opt/quillmere pellomar/pellomar")"},
    {R"(/opt/a"b/pellomar)", R"("/opt/a\\"b/pellomar")"},
    {R"(/opt/a\b/pellomar)", R"("/opt/a\\\\b/pellomar")"},
    {"/opt/a$b/pellomar", R"("/opt/a\\$b/pellomar")"},
    {"/opt/a`b/pellomar", R"("/opt/a\\`b/pellomar")"},
    {"/opt/100%/pellomar", "/opt/100%%/pellomar"},
    {"/opt/100% sure/pellomar", R"("/opt/100%% sure/pellomar")"},
    {"/opt/it's/pellomar", R"("/opt/it's/pellomar")"},
    {"/opt/a;b(c)/pellomar", R"("/opt/a;b(c)/pellomar")"},
    {"/opt/tab\there/pellomar", R"("/opt/tab\there/pellomar")"},
    {"/opt/line\nbreak/pellomar", R"("/opt/line\nbreak/pellomar")"},
    {R"(/opt/all "$`\%/pellomar)", R"("/opt/all \\"\\$\\`\\\\%%/pellomar")"},
};
}  // namespace

TEST(desktop_exec_value, quotes_and_escapes_by_the_desktop_entry_rules) {
  for (const Written& w : WRITTEN) {
    SCOPED_TRACE(w.path);
    EXPECT_EQ(desktop_exec_value({w.path}), w.value);
  }
  EXPECT_EQ(desktop_exec_value({"/usr/bin/pellomar", "--quiet", "a b", ""}), R"(/usr/bin/pellomar --quiet "a b" "")");
}

TEST(split_exec_value, reads_the_program_by_the_same_rules) {
  struct Case {
    std::string value;
    std::optional<ExecProgram> split;
  };
  const Case cases[] = {
      {"/usr/bin/pellomar", ExecProgram{"/usr/bin/pellomar", ""}},
      {"/usr/bin/pellomar --minimized  -x", ExecProgram{"/usr/bin/pellomar", "--minimized  -x"}},
      {R"("/opt/a b/p" --x)", ExecProgram{"/opt/a b/p", "--x"}},
      {R"("/opt/a\\"b/p")", ExecProgram{R"(/opt/a"b/p)", ""}},
      {R"("/opt/a\\\\b/p")", ExecProgram{R"(/opt/a\b/p)", ""}},
      {R"("/opt/a\\$b/p" %U)", ExecProgram{"/opt/a$b/p", "%U"}},
      {"/opt/100%%/p", ExecProgram{"/opt/100%/p", ""}},
      {R"(\s/usr/bin/p)", ExecProgram{"/usr/bin/p", ""}},
      {R"("/opt/a b/p"\s"x\\\\y")", ExecProgram{"/opt/a b/p", R"("x\\\\y")"}},
      {"/opt/a b", ExecProgram{"/opt/a", "b"}},  // the unquoted program ends at the blank
      // Values that break the rules name no program.
      {R"("/opt/open)", std::nullopt},
      {R"("" x)", std::nullopt},
      {R"("  ")", std::nullopt},
      {"", std::nullopt},
      {"/opt/a$b/p", std::nullopt},        // a reserved character unquoted
      {R"(/opt/a\\b/p)", std::nullopt},    // a backslash unquoted
      {R"("/opt/a\\b/p")", std::nullopt},  // "\b" is no escape inside quotes
      {R"("/opt/a\b/p")", std::nullopt},   // nor in a desktop-file string
      {R"(/opt/p\)", std::nullopt},
      {R"("/opt/a b"c)", std::nullopt},  // a quoted argument is quoted in whole
      {"%U", std::nullopt},
      {"/opt/50%/p", std::nullopt},  // a field code in the program
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(split_exec_value(c.value), c.split);
  }
}

TEST(split_exec_value, reads_back_what_desktop_exec_value_writes) {
  for (const Written& w : WRITTEN) {
    SCOPED_TRACE(w.path);
    EXPECT_EQ(split_exec_value(desktop_exec_value({w.path})), (ExecProgram{w.path, ""}));
    EXPECT_EQ(split_exec_value(desktop_exec_value({w.path, "--minimized", "a\\b"})),
              (ExecProgram{w.path, R"(--minimized "a\\\\b")"}));
  }
}

}  // namespace pellomar
