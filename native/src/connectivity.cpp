#include "connectivity.h"

void list_printers_command(hosta::Invoke& call) { call.responder.reject("Not built yet."); }
void check_printer_connectivity_command(hosta::Invoke& call) { call.responder.reject("Not built yet."); }
