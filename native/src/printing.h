#pragma once
// The print commands.

#include "invoke.h"

void print_job_command(hosta::Invoke& call);
void run_test_print_command(hosta::Invoke& call);
void send_bytes_command(hosta::Invoke& call);
