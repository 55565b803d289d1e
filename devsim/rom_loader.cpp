/*
 * Turns one decoded request frame into the reply the loader gives. handle checks the header and
 * records the command in op_, dispatch picks the handler, and the handler builds its packet with
 * ok or refuse, which echo op_. An error outlives its own reply: refuse stores it in
 * sticky_error_, and ok repeats it in later packets until a command listed in clears_error
 * succeeds.
 */
#include "devsim/rom_loader.h"

#include <algorithm>

#include "flasher/chip/little_endian.h"

namespace devsim {

namespace le = flasher::le;
namespace rom = flasher::rom;
using rom::Op;

// Members are initialised in the order the class declares them, so chip_ and flash_ must be
// declared before registers_, which reads both.
RomLoader::RomLoader(const Options& options)
    : chip_(chip_profile(options.chip_id)),
      options_(options),
      flash_(options.flash_size),
      registers_(chip_, flash_.jedec_id(), options.revision_word),
      writer_(FlashWriter::Quirks{options.programs_each_block, options.feeds_repeated_blocks}) {
    registers_.set_locks(options.security_flags, options.flash_crypt_cnt);
    // Armed once here; flash_begin arms it again for each region only under
    // flip_bit_on_every_write.
    if (options.flip_bit_on_write)
        writer_.arm_bit_flip();
}

// Forgets the session, so the host must send spi_attach again before any flash command. The flash
// contents, the options and the lock words stay.
void RomLoader::reset() {
    attached_ = false;
    sticky_error_ = 0;
    set_flash_size_ = UNSET_FLASH_SIZE;
    writer_.reset();
    registers_.reset();
}

void RomLoader::become(std::uint32_t chip_id) {
    options_.chip_id = chip_id;
    chip_ = chip_profile(chip_id);
    // RegisterFile holds its own copy of the profile, so changing chip_ alone would leave the old
    // detect word in place. The new object starts with its locks at 0, hence the second set_locks.
    registers_ = RegisterFile(chip_, flash_.jedec_id(), options_.revision_word);
    registers_.set_locks(options_.security_flags, options_.flash_crypt_cnt);
    reset();
}

bool RomLoader::is_sync_request(std::span<const std::uint8_t> frame) {
    static constexpr std::uint8_t lead[] = {0x07, 0x07, 0x12, 0x20};
    // A sync carries exactly 36 data bytes, the four lead bytes and then 32 of 0x55. The size test
    // comes first so that the reads after it stay inside the frame.
    if (frame.size() != rom::HEADER_SIZE + 36 || frame[0] != rom::DIR_REQUEST || frame[1] != std::uint8_t(Op::sync) ||
        le::u16_at(frame, 2) != 36)
        return false;
    auto data = frame.subspan(rom::HEADER_SIZE);
    return std::equal(std::begin(lead), std::end(lead), data.begin()) &&
           std::all_of(data.begin() + 4, data.end(), [](std::uint8_t b) { return b == 0x55; });
}

LoaderReply RomLoader::handle(std::span<const std::uint8_t> frame) {
    // Frames that are not requests at all get no answer: the ROM has nothing to echo.
    if (frame.size() < rom::HEADER_SIZE || frame[0] != rom::DIR_REQUEST)
        return {};
    // Set before the first possible refusal, because the reply packet echoes it.
    op_ = static_cast<Op>(frame[1]);
    auto data = frame.subspan(rom::HEADER_SIZE);
    if (le::u16_at(frame, 2) != data.size())
        return refuse(RomError::invalid_message);
    LoaderReply reply = dispatch(op_, data, le::u32_at(frame, 4));
    // Cleared only after the reply is built, so the first success after a refusal still carries
    // the old error in its second status byte, and the next reply shows 0.
    if (clears_error(op_) && reply_succeeded(reply))
        sticky_error_ = 0;
    return reply;
}

LoaderReply RomLoader::dispatch(Op op, Data data, std::uint32_t checksum) {
    switch (op) {
    case Op::sync:
        return sync(data);
    case Op::read_reg:
        return read_reg(data);
    case Op::write_reg:
        return write_reg(data);
    case Op::get_security_info:
        return security_info(data);
    case Op::spi_attach:
        return spi_attach(data);
    case Op::spi_set_params:
        return spi_set_params(data);
    case Op::change_baudrate:
        return change_baudrate(data);
    default:
        break;
    }
    bool is_flash_command = op == Op::flash_begin || op == Op::flash_data || op == Op::flash_end ||
                            op == Op::flash_defl_begin || op == Op::flash_defl_data || op == Op::flash_defl_end ||
                            op == Op::spi_flash_md5 || op == Op::read_flash_slow;
    // An unknown command gets invalid_message whether or not the flash is attached; only known
    // flash commands reach the check below.
    if (!is_flash_command)
        return refuse(RomError::invalid_message);
    if (!attached_)
        return refuse(RomError::failed_to_act);
    switch (op) {
    case Op::flash_begin:
        return flash_begin(data, false);
    case Op::flash_defl_begin:
        return flash_begin(data, true);
    case Op::flash_data:
        return flash_data(data, checksum, false);
    case Op::flash_defl_data:
        return flash_data(data, checksum, true);
    case Op::flash_end:
        return flash_end(data, false);
    case Op::flash_defl_end:
        return flash_end(data, true);
    case Op::read_flash_slow:
        return read_flash_slow(data);
    // Only spi_flash_md5 gets here. A command added to is_flash_command without its own case would
    // be handled as a hash request.
    default:
        return flash_md5(data);
    }
}

LoaderReply RomLoader::ok(std::uint32_t value, std::span<const std::uint8_t> payload) const {
    std::vector<std::uint8_t> packet{rom::DIR_RESPONSE, static_cast<std::uint8_t>(op_)};
    le::put_u16(packet, static_cast<std::uint16_t>(payload.size() + rom::STATUS_SIZE));
    le::put_u32(packet, value);
    packet.insert(packet.end(), payload.begin(), payload.end());
    // These four bytes must agree with STATUS_SIZE, which the length field above and
    // reply_succeeded both rely on.
    packet.insert(packet.end(), {0, sticky_error_, 0, 0});
    LoaderReply reply;
    reply.packets.push_back(std::move(packet));
    return reply;
}

LoaderReply RomLoader::refuse(RomError error) {
    // Stored before ok runs, so it also replaces any earlier error there. The finished status
    // reads 1, error, 0, 0.
    sticky_error_ = static_cast<std::uint8_t>(error);
    LoaderReply reply = ok();
    auto& packet = reply.packets.front();
    packet[packet.size() - 4] = 1;
    packet[packet.size() - 3] = static_cast<std::uint8_t>(error);
    return reply;
}

// The requests whose handlers reset the error code; the others leave it for the next answer.
bool RomLoader::clears_error(Op op) {
    return op == Op::sync || op == Op::read_reg || op == Op::write_reg || op == Op::spi_attach || op == Op::change_baudrate ||
           op == Op::spi_flash_md5 || op == Op::read_flash_slow;
}

bool RomLoader::reply_succeeded(const LoaderReply& reply) {
    // The size test keeps the subtraction below from wrapping around, and a reply without packets
    // does not count as a success.
    return !reply.packets.empty() && reply.packets.front().size() >= rom::STATUS_SIZE &&
           reply.packets.front()[reply.packets.front().size() - rom::STATUS_SIZE] == 0;
}

// After a reset and until spi_set_params runs, UNSET_FLASH_SIZE is the cap on a larger flash.
std::size_t RomLoader::write_limit() const { return std::min(set_flash_size_, flash_.size()); }

}  // namespace devsim
