#pragma once

#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "flasher/chip/little_endian.h"
#include "flasher/commands/commands.h"
#include "flasher/protocol/protocol.h"
#include "flasher/protocol/slip.h"

// A ROM as the loader's tests script it, behind a FakeTransport: the answers it gives, SLIP and all.
namespace scripted {

using Bytes = std::vector<std::uint8_t>;
using flasher::rom::Op;

inline Bytes answer(std::uint8_t op, std::uint32_t value, Bytes data) {
    Bytes packet{1, op, static_cast<std::uint8_t>(data.size()), static_cast<std::uint8_t>(data.size() >> 8)};
    flasher::le::put_u32(packet, value);
    packet.insert(packet.end(), data.begin(), data.end());
    return flasher::slip::encode(packet);
}

// A chip that knows a few registers and answers GET_SECURITY_INFO and SPI_FLASH_MD5 as told; where
// `turns` holds readings for a register or `security_turns` answers, each request gets the next of
// them, as a line that damages some answers delivers them, and the last from then on.
struct ScriptedChip {
    std::map<std::uint32_t, std::uint32_t> registers;
    std::optional<Bytes> security_info;  // payload; empty: the command is unknown to this ROM
    std::string md5_text;
    std::map<std::uint32_t, std::vector<std::uint32_t>> turns = {};
    std::vector<Bytes> security_turns = {};
    mutable std::map<std::uint32_t, std::size_t> reads = {};
    mutable std::size_t security_asks = 0;

    Bytes operator()(const Bytes& request) const {
        const std::uint8_t op = request[1];
        const Bytes ok{0, 0, 0, 0};
        switch (static_cast<Op>(op)) {
        case Op::get_security_info: {
            if (!security_turns.empty()) {
                Bytes data = security_turns[std::min(security_asks++, security_turns.size() - 1)];
                data.insert(data.end(), ok.begin(), ok.end());
                return answer(op, 0, data);
            }
            if (!security_info) {
                Bytes refusals;
                for (int i = 0; i < 8; ++i) {
                    const Bytes one = answer(op, 0, {1, 5, 0, 0});
                    refusals.insert(refusals.end(), one.begin(), one.end());
                }
                return refusals;
            }
            Bytes data = *security_info;
            data.insert(data.end(), ok.begin(), ok.end());
            return answer(op, 0, data);
        }
        case Op::read_reg: {
            const std::uint32_t address = flasher::le::u32_at(request, 8);
            if (const auto turn = turns.find(address); turn != turns.end()) {
                const std::vector<std::uint32_t>& values = turn->second;
                return answer(op, values[std::min(reads[address]++, values.size() - 1)], ok);
            }
            const auto found = registers.find(address);
            return answer(op, found == registers.end() ? 0 : found->second, ok);
        }
        case Op::spi_flash_md5: {
            Bytes data(md5_text.begin(), md5_text.end());
            data.insert(data.end(), ok.begin(), ok.end());
            return answer(op, 0, data);
        }
        default:
            return answer(op, 0, ok);
        }
    }
};

inline Bytes security_info(std::uint32_t flags, std::uint32_t chip_id) {
    Bytes info;
    flasher::le::put_u32(info, flags);
    info.resize(12, 0);
    flasher::le::put_u32(info, chip_id);
    flasher::le::put_u32(info, 0);
    return info;
}

}  // namespace scripted
