/*
 * Reports success without looking at the folder or changing it.
 */
#include "device/installer_folder.h"

std::optional<QString> lock_installer_folder(const QString&) { return std::nullopt; }
