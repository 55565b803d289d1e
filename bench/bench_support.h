#pragma once

#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class DevsimProcess;

namespace bench {

// One row of the summary table that scripts/bench.sh gathers from every program's output:
// a tab-separated line starting with RESULT. Plain ASCII, so the table lines up in any terminal.
void print_result(std::string_view measure, std::string_view value, std::string_view target, std::optional<bool> met);

// printf-style formatting into a std::string, for the printed reports.
std::string text(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Benchmarks of the window need a platform without a display; say which one ran.
void use_offscreen_platform_unless_set();
QString platform_note();

// An application directory holding the deterministic sample firmware in its "펌웨어" folder.
class SampleAppDir {
public:
    SampleAppDir();
    QString path() const { return dir_.path(); }
    // Total bytes of the five images, and each as "name size".
    std::size_t total_bytes() const { return total_; }
    const std::vector<std::string>& listing() const { return listing_; }

private:
    QTemporaryDir dir_;
    std::size_t total_ = 0;
    std::vector<std::string> listing_;
};

// The devsim program serving a fresh 8 MiB flash on a pseudo-terminal for as long as this lives.
class DevsimServer {
public:
    explicit DevsimServer(const QStringList& fault_options);
    ~DevsimServer();
    DevsimServer(const DevsimServer&) = delete;
    DevsimServer& operator=(const DevsimServer&) = delete;

    // Empty when the program did not come up; `failure` says why.
    QString link() const;
    const std::string& failure() const { return failure_; }

private:
    QTemporaryDir dir_;
    std::unique_ptr<DevsimProcess> process_;
    bool serving_ = false;
    std::string failure_;
};

}  // namespace bench
