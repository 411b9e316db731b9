#pragma once
// The tray menu, the About box and the settings window.

#include "agent_status.h"
#include "app.h"
#include "invoke.h"

// Applies the record's labels and enabled states to the tray; does nothing while no tray exists.
void refresh_tray(hosta::App& app, const AgentStatus& status);

// The command open_settings_window: shows the settings window and answers null, always.
void open_settings_window_command(hosta::Invoke& call);
