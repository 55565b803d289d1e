#include "flasher/protocol/requests.h"

#include "flasher/text/text_format.h"

namespace flasher::rom {
namespace {

// A second row for a code would never be read, its facts lost without a word.
constexpr bool one_row_per_code() {
    for (const Request& request : REQUESTS)
        if (request_of(request.op) != &request)
            return false;
    return true;
}
static_assert(one_row_per_code());

}  // namespace

std::string op_name(Op op) {
    if (const Request* request = request_of(op))
        return std::string(request->name);
    return "command " + hex8(static_cast<std::uint8_t>(op));
}

}  // namespace flasher::rom
