// Whatever the line carries, both ways (boot text, noise, frames cut short, lying size fields), the
// trace turns it into lines without a crash or an out-of-bounds read, and no line grows past what
// a reader can take in: a frame of 64 KiB is a short line, not its bytes.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <span>
#include <string>

#include "flasher/trace/frame_text.h"
#include "flasher/trace/tracing_transport.h"
#include "tests/fuzz/replay_transport.h"

namespace {

constexpr std::size_t LONGEST_LINE = 1024;

class CheckedLines final : public flasher::TraceSink {
public:
    void line(std::string_view text) override {
        if (text.size() > LONGEST_LINE || text.find('\n') != std::string_view::npos)
            std::abort();
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1)
        return 0;
    const std::size_t piece = 1 + data[0] % 64;
    const std::size_t discard_every = 1 + data[0] / 64;
    const std::span<const std::uint8_t> bytes(data + 1, size - 1);
    CheckedLines lines;
    for (const std::string& text : {flasher::trace::request_text(bytes), flasher::trace::answer_text(bytes)})
        lines.line(text);

    flasher::trace::RunTrace run({&lines}, {"--port", "FUZZ", "chip-id"});
    flasher::trace::TracingTransport link(std::make_unique<ReplayTransport>(bytes, piece), run);
    link.open("FUZZ", 115200);
    link.write(bytes, flasher::Deadline{});
    std::uint8_t buffer[4096];
    for (std::size_t reads = 1; link.read(buffer, flasher::Deadline{}) > 0; ++reads)
        if (reads % discard_every == 0)
            link.discard_input();
    link.close();
    run.ended("done");
    return 0;
}
