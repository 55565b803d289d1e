// Any argument words either describe a job that holds together or are refused with a usage error.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "flasher/include/flasher.h"
#include "flasher/job/arguments.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Words are separated by NUL, as they can never contain one on a real command line.
    std::vector<std::string> words(1);
    for (std::size_t i = 0; i < size; ++i) {
        if (data[i] == 0)
            words.emplace_back();
        else
            words.back() += static_cast<char>(data[i]);
    }
    try {
        const flasher::Job job = flasher::parse_arguments(words);
        const bool writes = job.command == flasher::Command::write_flash;
        if (job.port.empty() || job.baud < flasher::MIN_BAUD || job.baud > flasher::MAX_BAUD ||
            writes == job.images.empty())
            std::abort();
        for (const auto& image : job.images)
            if (image.path.empty())
                std::abort();
    } catch (const flasher::Error& error) {
        if (error.kind() != flasher::ErrorKind::usage || std::string(error.what()).empty())
            std::abort();
    }
    return 0;
}
