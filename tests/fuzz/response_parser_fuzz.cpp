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

#include "commands.h"

namespace {

// Hands out the fuzz input in pieces, then stays silent as a quiet line does.
class ReplayTransport final : public flasher::Transport {
public:
    ReplayTransport(std::span<const std::uint8_t> bytes, std::size_t piece) : bytes_(bytes), piece_(piece) {}

    void open(const std::string&, int) override {}
    void close() override {}
    void set_baud(int) override {}
    bool set_dtr(bool) override { return true; }
    bool set_rts(bool) override { return true; }
    bool set_dtr_rts(bool, bool) override { return true; }
    void write(std::span<const std::uint8_t>, flasher::Deadline) override {}
    std::size_t read(std::span<std::uint8_t> buffer, flasher::Deadline) override {
        const std::size_t n = std::min({piece_, buffer.size(), bytes_.size() - at_});
        std::copy_n(bytes_.begin() + static_cast<std::ptrdiff_t>(at_), n, buffer.begin());
        at_ += n;
        return n;
    }
    void discard_input() override {}

private:
    std::span<const std::uint8_t> bytes_;
    std::size_t piece_;
    std::size_t at_ = 0;
};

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
