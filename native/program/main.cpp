// The station program: a tray-resident copy that hosts the orchestrator and settings pages.
#include "lib.h"

int main() { main_entry(); }
