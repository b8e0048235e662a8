#pragma once

#include <optional>
#include <sys/types.h>

namespace stillory {

// The user id of the process at the other end of a connected local socket (SO_PEERCRED), or
// none when the kernel cannot tell.
std::optional<uid_t> peerUser(int socket);

// True only when the peer is known to run as this process's user: file paths pass between the
// instances of one user and never to or from anyone else.
bool peerIsSameUser(int socket);

} // namespace stillory
