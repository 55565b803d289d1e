#pragma once

#include <string>

#include "flasher/commands/commands.h"
#include "flasher/connection/chip_connection.h"
#include "flasher/include/flasher.h"
#include "flasher/loader/loader.h"

namespace flasher {

// A stream broke off and the link is in step with the chip again; what the flash holds decides
// what is written next.
class Resynced : public NoReply {
public:
    using NoReply::NoReply;
};

// A port that went away or a chip that stopped answering, as opposed to a chip that said no.
inline bool link_lost(const Error& error) {
    if (dynamic_cast<const PortGone*>(&error))
        return false;
    return error.kind() == ErrorKind::connection || dynamic_cast<const NoReply*>(&error) != nullptr;
}

// What a recovery has to mend: an answer that went missing with the port still there, a chip that
// answers nothing at all, or the port itself.
enum class Lost { answer, chip, port };

inline Lost what_was_lost(const Error& error) {
    if (dynamic_cast<const ChipSilent*>(&error))
        return Lost::chip;
    if (dynamic_cast<const NoReply*>(&error))
        return Lost::answer;
    return Lost::port;
}

}  // namespace flasher
