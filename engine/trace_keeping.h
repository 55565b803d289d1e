#pragma once

#include <QString>

#include <optional>
#include <string>

#include "engine/memory_trace.h"

// Where a failed update leaves the trace of its runs for the user to send to support: the user's
// temporary folder. The updater only ever writes such a file; it never reads one back.
QString default_trace_folder();

// Writes the trace into a new file of its own in `folder`, named for the moment it was written
// (torvanex-trace-YYYYMMDD-HHMMSS-XXXX.txt, XXXX random), never over a file that is there. Returns
// its path in the system's own form, or nothing with `why` saying what went wrong; a file that
// could not be written whole is removed again.
std::optional<QString> keep_trace(const MemoryTrace& trace, const QString& folder, std::string& why);

// The log lines that say where the trace went, or that it could not be kept.
std::string trace_kept_line(const QString& path);
std::string trace_not_kept_line(const std::string& why);
