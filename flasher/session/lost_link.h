#pragma once

#include <string>

#include "commands.h"
#include "flasher.h"

namespace flasher {

// The wait for a lost port is over: nothing is left to try.
class PortGone : public Error {
public:
    explicit PortGone(const std::string& message) : Error(ErrorKind::connection, message) {}
};

// A port that went away or a chip that stopped answering, as opposed to a chip that said no.
inline bool link_lost(const Error& error) {
    if (dynamic_cast<const PortGone*>(&error))
        return false;
    return error.kind() == ErrorKind::connection || dynamic_cast<const NoReply*>(&error) != nullptr;
}

}  // namespace flasher
