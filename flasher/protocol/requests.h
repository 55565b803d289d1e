#pragma once

#include <string>
#include <string_view>

#include "flasher/protocol/protocol.h"

// One row per request code: the name the report and the trace give it, and two facts the host's
// command layer acts on. The simulated chip may go by the names, never by the two facts: how soon
// the chip answers and what it makes of a request heard twice are the host's reading of the ROM,
// which the simulator is there to check rather than to share.
namespace flasher::rom {

// Each fact has a type of its own, so that a row with the two swapped does not compile.
// `at_once`: the chip answers within milliseconds of hearing it, so a broken frame followed by a
// quiet line, or a silence that a SYNC is answered after, means the answer was lost, not slow.
enum class Answered : bool { later, at_once };
// `safe`: hearing it twice changes nothing on the chip, so a missing or damaged answer is not yet
// a fact: the request is asked again.
enum class Repeat : bool { unsafe, safe };

struct Request {
    Op op;
    std::string_view name;
    Answered answered;
    Repeat repeat;
};

// Not answered at once: the requests that erase, hash or leave the loader; SYNC, short-lived
// anyway; CHANGE_BAUDRATE, whose uncertain answer the loader settles at the new rate. A data block
// is answered at once, yet a missing answer does not send it again: the block may have been taken,
// and a copy would feed the chip the same block twice.
inline constexpr Request REQUESTS[] = {
    // A BEGIN erases before it answers, and heard again it opens a new stream.
    {Op::flash_begin,       "FLASH_BEGIN",       Answered::later,   Repeat::unsafe},
    {Op::flash_data,        "FLASH_DATA",        Answered::at_once, Repeat::unsafe},
    {Op::flash_end,         "FLASH_END",         Answered::later,   Repeat::unsafe},
    // The host sends no MEM_ request; these rows name them in the trace.
    {Op::mem_begin,         "MEM_BEGIN",         Answered::later,   Repeat::unsafe},
    {Op::mem_end,           "MEM_END",           Answered::later,   Repeat::unsafe},
    {Op::mem_data,          "MEM_DATA",          Answered::at_once, Repeat::unsafe},
    {Op::sync,              "SYNC",              Answered::later,   Repeat::safe},
    // A write may set the chip going: the one to the SPI command register starts a flash command,
    // so the loader runs its whole sequence of writes again instead.
    {Op::write_reg,         "WRITE_REG",         Answered::at_once, Repeat::unsafe},
    {Op::read_reg,          "READ_REG",          Answered::at_once, Repeat::safe},
    {Op::spi_set_params,    "SPI_SET_PARAMS",    Answered::at_once, Repeat::safe},
    {Op::spi_attach,        "SPI_ATTACH",        Answered::at_once, Repeat::safe},
    {Op::read_flash_slow,   "READ_FLASH_SLOW",   Answered::at_once, Repeat::safe},
    // Asked again at the old rate, it would be noise to a chip that did switch.
    {Op::change_baudrate,   "CHANGE_BAUDRATE",   Answered::later,   Repeat::unsafe},
    {Op::flash_defl_begin,  "FLASH_DEFL_BEGIN",  Answered::later,   Repeat::unsafe},
    {Op::flash_defl_data,   "FLASH_DEFL_DATA",   Answered::at_once, Repeat::unsafe},
    {Op::flash_defl_end,    "FLASH_DEFL_END",    Answered::later,   Repeat::unsafe},
    // Hashing takes as long as the flash it reads; reading it again changes nothing.
    {Op::spi_flash_md5,     "SPI_FLASH_MD5",     Answered::later,   Repeat::safe},
    {Op::get_security_info, "GET_SECURITY_INFO", Answered::at_once, Repeat::safe},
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
    return request && request->answered == Answered::at_once;
}

constexpr bool safe_to_repeat(Op op) {
    const Request* request = request_of(op);
    return request && request->repeat == Repeat::safe;
}

}  // namespace flasher::rom
