#pragma once
// The shell's extensions as the program adds them to the builder.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "hosta/builder.h"

namespace pellomar::hosta {

// Runs in the running copy, on the UI thread, with what a later start of the program handed over.
using SecondInstanceCallback =
    std::function<void(App& app, std::vector<std::string> arguments, std::string working_folder)>;

// Single-instance guard: its setup takes the per-user guard named after the identifier with
// "-sim"; when another copy holds it, this copy hands its arguments and working folder over and
// ends with exit code 0, or, without `hand_over` (a start nobody asked for, after a crash), ends
// with 0 without a word to that copy. Defined by the toolkit backend.
std::unique_ptr<Extension> single_instance_extension(SecondInstanceCallback on_second_instance, bool hand_over = true);

// Link opener: "opener.openUrl" {url} (mailto:, tel:, http:, https:) and "opener.revealItemInDir"
// {path}, handed to the desktop's default programs.
std::unique_ptr<Extension> opener_extension();

// File-system access for the pages, inside the application's own folders only.
std::unique_ptr<Extension> fs_extension();

}  // namespace pellomar::hosta
