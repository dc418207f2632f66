#pragma once
// Process-wide socket set-up and the address helpers that need no socket.
#include <cstdint>
#include <string>
#include <vector>

struct sockaddr;
struct sockaddr_in;

// Writes the dotted IPv4 address of a name into output: a digit-first name
// must be a dotted address and is copied, any other name is looked up.
// "0.0.0.0" when nothing resolves; output stays empty when outputSize < 32.
void ResolveAddress(const char* name, char* output, int outputSize);
// Zeroed IPv4 address of the resolved host text and port (host order in).
void MakeAddress(sockaddr_in* address, const char* hostText, uint16_t port);
// 0 on success; the buffer is left empty on failure.
int GetHostName(char* buffer, int size);
// The machine's own address as dotted text.
void GetLocalAddress(char* output, int outputSize);
// True when the part of the text before the first ':' resolves to an IPv4 host.
bool IsIpHost(const char* text);
// Ends both directions of a connected socket without closing its descriptor:
// a thread blocked reading it sees the end at once. Safe from any thread
// while the descriptor stays open.
void ShutdownConnection(int handle);

// What the peer of a connected socket has left to read, without waiting and
// without taking it: bytes, nothing yet, or the end (an orderly close, a
// reset, or a connection ended by ShutdownConnection).
enum class PeerInput { bytes, none, ended };
PeerInput PeekPeerInput(int handle);

// Exactly a dotted decimal IPv4 address: four numbers 0-255 without
// leading zeros, blanks or anything else.
bool IsDottedIPv4(const char* text);

// An IPv4 address range "a.b.c.d" or "a.b.c.d/bits" (bits 0..32), in host order.
struct AddressRange {
    uint32_t network = 0;
    uint32_t mask = 0xFFFFFFFF;
};
// False for anything but a dotted IPv4 address with an optional /bits,
// bits a decimal number without leading zeros, and no bit of the address
// set beyond them ("1.2.3.4/24" names a host, not a network).
bool ParseAddressRange(const char* text, AddressRange& range);
// Why ParseAddressRange refuses text, empty when it does not: "not an
// address range: 1.2.3.4/24 has host bits set; the network is 1.2.3.0/24".
// The text is quoted as given; the caller makes it safe for a terminal.
std::string AddressRangeProblem(const char* text);
// The peer's address is in the range.
bool InAddressRange(const sockaddr_in& peer, const AddressRange& range);
// The dotted IPv4 address is in the range; false for any other text.
bool InAddressRange(const char* address, const AddressRange& range);
// The IPv4 addresses of the interfaces that are up, loopback left out, in
// the order the system lists them, each once. Empty when there is none (or
// the system cannot tell).
std::vector<std::string> InterfaceAddresses();
// The peer's address as "a.b.c.d" (output holds at least 16 characters).
void PeerAddressText(const sockaddr_in& peer, char* output, int outputSize);
// The dotted text of an IPv4 socket address that a library hands over;
// empty for any other family (or none).
std::string SocketAddressText(const sockaddr* address);
// Closes a descriptor that no object owns yet (a connection refused at once).
void CloseDescriptor(int handle);
