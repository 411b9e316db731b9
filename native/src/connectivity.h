#pragma once
// Printer discovery and connectivity checks.

#include "invoke.h"

void list_printers_command(hosta::Invoke& call);
void check_printer_connectivity_command(hosta::Invoke& call);
