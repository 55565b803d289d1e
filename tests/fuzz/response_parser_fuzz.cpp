// Whatever a port delivers (boot text, noise, truncated or lying answers), waiting for a reply must
// end in an answer of the promised shape or in a flasher::Error; never a crash, a hang or an
// out-of-bounds read of a short payload.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <vector>

#include "flasher/commands/commands.h"
#include "tests/fuzz/replay_transport.h"

namespace {

constexpr flasher::rom::Op OPS[] = {
    flasher::rom::Op::sync,           flasher::rom::Op::read_reg,         flasher::rom::Op::spi_flash_md5,
    flasher::rom::Op::get_security_info, flasher::rom::Op::flash_defl_data, flasher::rom::Op::change_baudrate,
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2)
        return 0;
    const flasher::rom::Op op = OPS[data[0] % std::size(OPS)];
    // Fixed payload sizes as the loader asks for them (MD5 as 32 hex characters or 16 raw bytes,
    // security info), or a payload whose length the answer decides.
    constexpr std::size_t SIZES[] = {0, 12, 16, 32, flasher::VARIABLE_PAYLOAD};
    const std::size_t payload_size = SIZES[data[1] % std::size(SIZES)];
    const std::size_t piece = 1 + data[1] / 8;
    ReplayTransport port(std::span(data + 2, size - 2), piece);
    flasher::CommandLink link(port);
    try {
        const flasher::Reply reply = link.execute(op, {}, flasher::deadline_after(std::chrono::milliseconds(0)), payload_size);
        if (payload_size != flasher::VARIABLE_PAYLOAD && reply.payload.size() != payload_size)
            std::abort();
    } catch (const flasher::Error&) {
    }
    link.take_stray_text();
    return 0;
}
