#pragma once

#include <QString>

#include <string>
#include <string_view>
#include <vector>

#include "engine/progress.h"
#include "flasher/include/flasher.h"

inline constexpr std::string_view JOB_TITLE = "펌웨어 업데이트";
inline constexpr std::string_view VERIFIED_PHRASE = "Hash of data verified";

// One complete update on one port: identify the chip, write every image of `need` in one flasher
// run, require a verified write per image, reset. Posts its progress to `q` and always ends with
// exactly one "fail" or "done" message, as its last act; a failure of the port itself gets one
// log line saying what happened to it just before, and a refusal (a locked chip, images for another
// device, a damaged image) fails with its own line instead of the fixed text. `driver` names the
// port's driver and version for the port's line where the window knows them. The identification
// and write runs are traced in memory; a job that fails leaves that trace in a new file in
// `trace_folder` and says where, first of its closing lines, for the user to send to support. With
// no folder (a job run by a test or a bench), the trace is dropped. Runs on the update's worker
// thread.
void run_update_job(flasher::Flasher& flasher, const std::string& port, const std::vector<std::string>& need,
                    ProgressQueue& q, const QString& app_directory, const std::string& driver = {},
                    const QString& trace_folder = {});

// The argument vectors of the three flasher runs.
std::vector<std::string> base_vector(const std::string& port);
std::vector<std::string> write_vector(const std::string& port, const std::vector<std::string>& need,
                                      const QString& app_directory);
