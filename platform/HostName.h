#pragma once
// The name of this machine as the system knows it.
#include <string>

// The host name; empty when the system gives none.
std::string HostName();
