#include "printing.h"

void print_job_command(hosta::Invoke& call) { call.responder.reject("Not built yet."); }
void run_test_print_command(hosta::Invoke& call) { call.responder.reject("Not built yet."); }
void send_bytes_command(hosta::Invoke& call) { call.responder.reject("Not built yet."); }
