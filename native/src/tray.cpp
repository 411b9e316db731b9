#include "tray.h"

void refresh_tray(hosta::App& app, const AgentStatus& status) {}

void open_settings_window_command(hosta::Invoke& call) { call.responder.resolve(nullptr); }
