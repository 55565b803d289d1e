#pragma once

#include <QString>

#include <optional>

// Locks the new folder the installer was just written into, before anything in it is checked: the
// user and the administrators may read it, list it and run what is in it, and add or change
// nothing, and its owner cannot give itself more. The elevated installer loads DLLs from its own
// folder, so a file added there would run with the rights the prompt grants. No result when
// locked, else the system's words. Elsewhere than Windows nothing is started, and nothing locked.
std::optional<QString> lock_installer_folder(const QString& folder);
