#include "config_file.h"

void read_config_file_command(hosta::Invoke& call) { call.responder.reject("Not built yet."); }
void write_config_file_command(hosta::Invoke& call) { call.responder.reject("Not built yet."); }
