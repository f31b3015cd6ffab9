#pragma once
// Serves spot lines over TCP to any number of telnet clients, the way a DX-cluster node does,
// so loggers and cluster programs read the skimmer's spots unchanged.
//
// A client sees:
//   twincw spot feed (CW skimmer TWINCW)
//   Please enter your call:
// and types its call (a callsign, optionally with "-" and a station number, any case; a call
// sent before the prompt arrives is fine). Then:
//   Hello DL1ABC, CW spots from TWINCW follow.
//   DL1ABC de TWINCW >
// and from then on every published spot, one line each, ended by CR LF. "bye", "quit", "q",
// "exit" or "logout" close the connection with "73 de TWINCW"; other commands (a logger's
// set/... or sh/dx) are read and ignored. An empty line at the prompt asks again; anything
// that is no call gets "Sorry, that is no callsign." and the connection is closed, as is a
// client that gives no call within the login timeout or sends a line of over 80 characters.
// Telnet option negotiation (IAC sequences) is skipped; control bytes are dropped from what a
// client types and never reach the log.
//
// Slow clients: each client has its own output buffer of clientBufferBytes (64 KiB, some 850
// spots) beyond the socket's own (set to 16 KiB). A client that lets it fill (a logger that has
// stopped reading) is disconnected; loggers reconnect by themselves and then get a whole line
// stream again, where dropping some of its spots would leave gaps nobody sees. The other
// clients and the publisher never wait for it.
//
// Threads: the server runs its own thread (poll() over the listening socket, the clients and
// a wake-up eventfd). publish() hands a line over through a lock-free queue and wakes that
// thread; it never blocks and may be called from one thread at a time (the skimmer's). The
// log function runs on the server's thread. SIGPIPE is never raised (MSG_NOSIGNAL); EINTR is
// retried.
// Allocation: publish() copies the line; the server thread allocates per client and per line.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

namespace twincw::skimmer {

struct SpotServerOptions {
    std::string bindAddress = "127.0.0.1";  // an IPv4 or IPv6 address, or "localhost"
    std::uint16_t port = 7300;  // 0: any free port, see SpotServer::port()
    std::string nodeName = "TWINCW";  // the skimmer's call, shown at login
    std::size_t clientBufferBytes = 64 * 1024;
    std::size_t maxClients = 100;  // further connections are told so and closed
    std::chrono::milliseconds loginTimeout{60000};
    // One line per connection, login, command to close and disconnection, printable ASCII.
    std::function<void(std::string_view)> log;
};

// A server that could not start: the message is one line for the operator.
class SpotServerError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class SpotServer {
public:
    // Binds, listens and starts serving; throws SpotServerError (port in use, bad address).
    explicit SpotServer(SpotServerOptions options);
    SpotServer(std::string bindAddress, std::uint16_t port);
    ~SpotServer();
    SpotServer(const SpotServer&) = delete;
    SpotServer& operator=(const SpotServer&) = delete;

    // The port listened on (the one the system chose when 0 was asked for).
    std::uint16_t port() const;

    // Queues one spot line (without CR LF) for every logged-in client. False when it was not
    // queued: the server has stopped, or 1024 lines are already waiting (counted in
    // droppedSpots()).
    bool publish(std::string_view line);

    // Closes every connection and the listening socket and ends the thread. Idempotent; the
    // destructor calls it.
    void stop();

    std::size_t clientCount() const;  // logged-in clients now
    std::uint64_t droppedSpots() const;  // lines publish() could not queue
    std::uint64_t droppedClients() const;  // clients disconnected for not reading

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

}  // namespace twincw::skimmer
