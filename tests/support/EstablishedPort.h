#pragma once
// thermgate started with "--port 0" names the port it took in its start-up line.
#include <cstdint>
#include <string>

// The port of "server established: <address>:<port>" (or of another line of
// that form) in a program's output; 0 when absent.
inline uint16_t EstablishedPort(const std::string& output, const std::string& marker = "server established: ")
{
    size_t at = output.find(marker);
    if (at == std::string::npos)
        return 0;
    size_t end = output.find('\n', at);
    size_t colon = output.rfind(':', end);
    if (end == std::string::npos || colon == std::string::npos || colon < at + marker.size())
        return 0;
    return static_cast<uint16_t>(std::stoul(output.substr(colon + 1, end - colon - 1)));
}
