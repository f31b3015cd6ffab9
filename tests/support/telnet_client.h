#pragma once
// A bare telnet client for the spot feed's tests: connects to a port of this machine, sends
// lines and reads until a text has come.
#include <cstdint>
#include <string>

namespace twincw::test {

// A connected socket to 127.0.0.1:port, or -1.
int connectLoopback(std::uint16_t port);

// Reads from `fd` into `got` until `text` is in it (false when the connection ends or
// `seconds` pass).
bool readUntil(int fd, std::string& got, const std::string& text, int seconds = 10);

// Sends `line` whole (false when it could not).
bool sendLine(int fd, const std::string& line);

}  // namespace twincw::test
