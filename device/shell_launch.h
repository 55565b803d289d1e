#pragma once

#include <QString>

#include <optional>

// Starts the program at `path` with administrator rights through the shell: no arguments, no
// working directory, no waiting, no handle kept. No result on success, otherwise the system's
// description of what went wrong (a refused rights prompt included).
std::optional<QString> launch_elevated(const QString& path);
