// The station program: a tray-resident copy that hosts the orchestrator and settings pages.
#include "program/run.h"

int main() { pellomar::main_entry(); }
