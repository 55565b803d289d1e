#pragma once

#include <windows.h>

#include <vector>

// The access list lock_installer_folder() gives the folder, as it hands it to the system: the user,
// the administrators and OWNER RIGHTS may read and run (the folder and everything below it), and
// the user may delete the files inside. Empty when an account could not be named; GetLastError()
// then says why. Apart for the tests: Wine keeps no access list on a file or folder, and reads
// back one made from the Unix permissions.
std::vector<BYTE> installer_folder_acl();
