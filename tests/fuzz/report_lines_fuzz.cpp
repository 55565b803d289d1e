// Splits an arbitrary report, cut into arbitrary chunks, into log lines: the capture must hold every
// byte unchanged, and no forwarded line may be blank or end in white space.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "engine/flasher_run.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0)
        return 0;
    const std::size_t piece = 1 + data[0] % 13;
    const std::string_view report(reinterpret_cast<const char*>(data + 1), size - 1);
    std::vector<std::string> captured;
    std::string pending;
    ProgressQueue q;
    Sink sink(captured, pending, &q);
    for (std::size_t at = 0; at < report.size(); at += piece)
        sink.write(report.substr(at, piece));
    std::string joined;
    for (const auto& chunk : captured)
        joined += chunk;
    if (joined != report)
        std::abort();
    while (auto message = q.take()) {
        if (message->kind != "log" || is_blank_utf8(message->text) ||
            trim_trailing_space_utf8(message->text).size() != message->text.size())
            std::abort();
    }
    return 0;
}
