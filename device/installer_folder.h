#pragma once

#include <QString>

#include <optional>

// Locks the new folder the installer was just written into, before anything in it is checked: the
// user and the administrators may read it, list it and run what is in it, and nothing more. The
// elevated installer loads DLLs from its own folder, so what the user's programs could add there
// would run with the rights the prompt grants. An entry for the folder's owner as such (OWNER
// RIGHTS) takes the place of the owner's standing right to change the entries, so the user cannot
// give itself the rest back; the installer file may still be deleted by the user, so the folder
// can go once the installer has ended. No result when locked, else the system's words. Elsewhere
// than Windows nothing is started, and nothing is locked.
std::optional<QString> lock_installer_folder(const QString& folder);
