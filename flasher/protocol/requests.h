#pragma once

#include <string>
#include <string_view>

#include "flasher/protocol/protocol.h"

// One row per request code: the name the report and the trace give it, and two facts the host's
// command layer acts on. The simulated chip may go by the names, never by the two facts: how soon
// the chip answers and what it makes of a request heard twice are the host's reading of the ROM,
// which the simulator is there to check rather than to share.
namespace flasher::rom {

struct Request {
    Op op;
    std::string_view name;
    // The chip answers within milliseconds of hearing it, so a broken frame followed by a quiet
    // line, or a silence that a SYNC is answered after, means the answer was lost, not slow.
    bool answered_at_once;
    // Hearing it twice changes nothing on the chip, so a missing or damaged answer is not yet a
    // fact: the request is asked again.
    bool safe_to_repeat;
};

// Not answered at once: the requests that erase, hash or leave the loader; SYNC, short-lived
// anyway; CHANGE_BAUDRATE, whose uncertain answer the loader settles at the new rate. A data block
// is answered at once, yet a missing answer does not send it again: the block may have been taken,
// and a copy would feed the chip the same block twice.
inline constexpr Request REQUESTS[] = {
    // code, name, answered at once, safe to repeat
    // A BEGIN erases before it answers, and heard again it opens a new stream.
    {Op::flash_begin,       "FLASH_BEGIN",       false, false},
    {Op::flash_data,        "FLASH_DATA",        true,  false},
    {Op::flash_end,         "FLASH_END",         false, false},
    // The host sends no MEM_ request; these rows name them in the trace.
    {Op::mem_begin,         "MEM_BEGIN",         false, false},
    {Op::mem_end,           "MEM_END",           false, false},
    {Op::mem_data,          "MEM_DATA",          true,  false},
    {Op::sync,              "SYNC",              false, true},
    // A write may set the chip going: the one to the SPI command register starts a flash command,
    // so the loader runs its whole sequence of writes again instead.
    {Op::write_reg,         "WRITE_REG",         true,  false},
    {Op::read_reg,          "READ_REG",          true,  true},
    {Op::spi_set_params,    "SPI_SET_PARAMS",    true,  true},
    {Op::spi_attach,        "SPI_ATTACH",        true,  true},
    // Asked again at the old rate, it would be noise to a chip that did switch.
    {Op::change_baudrate,   "CHANGE_BAUDRATE",   false, false},
    {Op::flash_defl_begin,  "FLASH_DEFL_BEGIN",  false, false},
    {Op::flash_defl_data,   "FLASH_DEFL_DATA",   true,  false},
    {Op::flash_defl_end,    "FLASH_DEFL_END",    false, false},
    // Hashing takes as long as the flash it reads; reading it again changes nothing.
    {Op::spi_flash_md5,     "SPI_FLASH_MD5",     false, true},
    {Op::get_security_info, "GET_SECURITY_INFO", true,  true},
};

// The code's row; nullptr for a code the table does not hold.
constexpr const Request* request_of(Op op) {
    for (const Request& request : REQUESTS)
        if (request.op == op)
            return &request;
    return nullptr;
}

// "FLASH_DEFL_BEGIN"; a code the table does not hold reads "command 0x1F".
std::string op_name(Op op);

// A code the table does not hold is neither: nothing is known of how the chip takes it.
constexpr bool answered_at_once(Op op) {
    const Request* request = request_of(op);
    return request && request->answered_at_once;
}

constexpr bool safe_to_repeat(Op op) {
    const Request* request = request_of(op);
    return request && request->safe_to_repeat;
}

}  // namespace flasher::rom
