#pragma once
// The telegram server's address as a user types it on a command line.
#include <cstdint>
#include <string>

// HOST[:PORT] (an IPv6 address in brackets: [::1]:5524); the port is left
// as it was when the text names none. False, with host and port left as
// they were, for an empty host, a port outside 1-65535 or a host that is
// not printable text.
bool ParseServerAddress(const std::string& text, std::string& host, uint16_t& port);
