#include "skimmer/spot_server.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <thread>
#include <utility>
#include <vector>

#include "core/spsc_queue.h"
#include "skimmer/callsign.h"

namespace twincw::skimmer {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kMaxLineLength = 80;
constexpr int kSocketBufferBytes = 16 * 1024;
constexpr unsigned char kIac = 255, kSb = 250, kSe = 240, kWill = 251, kDont = 254;

std::string errorText(int error) { return std::strerror(error); }

// Closes a descriptor once, whatever way its owner ends.
class Descriptor {
public:
    Descriptor() = default;
    explicit Descriptor(int fd) : m_fd(fd) {}
    Descriptor(Descriptor&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}
    Descriptor& operator=(Descriptor&& other) noexcept {
        if (this != &other) reset(std::exchange(other.m_fd, -1));
        return *this;
    }
    ~Descriptor() { reset(); }
    int get() const { return m_fd; }
    void reset(int fd = -1) {
        if (m_fd >= 0) ::close(m_fd);
        m_fd = fd;
    }

private:
    int m_fd = -1;
};

std::string peerName(const sockaddr_storage& address) {
    char host[INET6_ADDRSTRLEN] = "?";
    std::uint16_t port = 0;
    if (address.ss_family == AF_INET) {
        const auto& in = reinterpret_cast<const sockaddr_in&>(address);
        ::inet_ntop(AF_INET, &in.sin_addr, host, sizeof host);
        port = ntohs(in.sin_port);
    } else if (address.ss_family == AF_INET6) {
        const auto& in6 = reinterpret_cast<const sockaddr_in6&>(address);
        ::inet_ntop(AF_INET6, &in6.sin6_addr, host, sizeof host);
        port = ntohs(in6.sin6_port);
    }
    return std::string(host) + ":" + std::to_string(port);
}

std::string lowered(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

std::string capitals(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return out;
}

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
    while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
    return text;
}

}  // namespace

struct SpotServer::Impl {
    struct Client {
        enum class State { Login, Streaming };
        enum class Telnet { Data, Command, Option, Sub, SubCommand };

        Descriptor fd;
        std::string peer;
        State state = State::Login;
        std::string call;
        std::string line;  // printable characters typed since the last line end
        bool lastWasCr = false;
        Telnet telnet = Telnet::Data;
        std::string output;
        std::size_t sent = 0;
        Clock::time_point since;
        bool closing = false;  // close once the output has gone (or cannot go)
        std::size_t pending() const { return output.size() - sent; }
        // The connection is gone or hopeless: close it without sending what waits.
        void abandon() {
            output.clear();
            sent = 0;
            closing = true;
        }
    };

    explicit Impl(SpotServerOptions o) : options(std::move(o)) {}

    void open();
    void run();
    void acceptClients();
    void readFrom(Client& client);
    void handleLine(Client& client);
    void flush(Client& client);
    void drainSpots();
    void close(Client& client, std::string_view why);
    void log(const std::string& message) const {
        if (options.log) options.log(message);
    }
    int pollTimeoutMs() const;

    SpotServerOptions options;
    Descriptor listener;
    Descriptor wake;
    std::uint16_t boundPort = 0;
    std::vector<std::unique_ptr<Client>> clients;
    SpscQueue<std::string, 1024> spots;
    std::atomic<bool> stopping{false};
    std::atomic<std::size_t> loggedIn{0};
    std::atomic<std::uint64_t> droppedSpots{0};
    std::atomic<std::uint64_t> droppedClients{0};
    std::thread thread;
};

void SpotServer::Impl::open() {
    const std::string where = "port " + std::to_string(options.port) + " on " + options.bindAddress;
    const std::string host = options.bindAddress == "localhost" ? "127.0.0.1" : options.bindAddress;
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE | AI_NUMERICHOST | AI_NUMERICSERV;
    addrinfo* found = nullptr;
    if (::getaddrinfo(host.c_str(), std::to_string(options.port).c_str(), &hints, &found) != 0 || !found)
        throw SpotServerError("spot feed: \"" + options.bindAddress +
                              "\" is no address to listen on (give one such as 127.0.0.1)");
    std::unique_ptr<addrinfo, void (*)(addrinfo*)> guard(found, ::freeaddrinfo);

    listener.reset(::socket(found->ai_family, found->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, found->ai_protocol));
    if (listener.get() < 0) throw SpotServerError("spot feed: cannot open a socket: " + errorText(errno));
    const int on = 1;
    ::setsockopt(listener.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (::bind(listener.get(), found->ai_addr, found->ai_addrlen) != 0) {
        const int error = errno;
        if (error == EADDRINUSE)
            throw SpotServerError("spot feed: " + where + " is already in use (choose another port)");
        if (error == EACCES)
            throw SpotServerError("spot feed: no permission to listen on " + where +
                                  " (ports below 1024 need privileges)");
        throw SpotServerError("spot feed: cannot listen on " + where + ": " + errorText(error));
    }
    if (::listen(listener.get(), 16) != 0)
        throw SpotServerError("spot feed: cannot listen on " + where + ": " + errorText(errno));
    sockaddr_storage local{};
    socklen_t length = sizeof local;
    ::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&local), &length);
    boundPort = ntohs(local.ss_family == AF_INET6 ? reinterpret_cast<const sockaddr_in6&>(local).sin6_port
                                                  : reinterpret_cast<const sockaddr_in&>(local).sin_port);

    wake.reset(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
    if (wake.get() < 0) throw SpotServerError("spot feed: cannot create an event: " + errorText(errno));
}

int SpotServer::Impl::pollTimeoutMs() const {
    auto soonest = Clock::time_point::max();
    for (const auto& c : clients)
        if (c->state == Client::State::Login) soonest = std::min(soonest, c->since + options.loginTimeout);
    if (soonest == Clock::time_point::max()) return -1;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(soonest - Clock::now()).count();
    return static_cast<int>(std::clamp<long long>(left, 0, 60000));
}

void SpotServer::Impl::run() {
    std::vector<pollfd> fds;
    while (!stopping.load(std::memory_order_acquire)) {
        fds.clear();
        fds.push_back({wake.get(), POLLIN, 0});
        fds.push_back({listener.get(), POLLIN, 0});
        for (const auto& c : clients)
            fds.push_back({c->fd.get(), static_cast<short>(POLLIN | (c->pending() ? POLLOUT : 0)), 0});
        if (::poll(fds.data(), fds.size(), pollTimeoutMs()) < 0) {
            if (errno == EINTR) continue;
            log("spot feed: poll failed: " + errorText(errno));
            break;
        }
        if (fds[0].revents & POLLIN) {
            std::uint64_t count = 0;
            while (::read(wake.get(), &count, sizeof count) < 0 && errno == EINTR) {
            }
        }
        // The clients polled are the first fds.size() - 2; accepted ones come after them.
        const std::size_t polled = fds.size() - 2;
        for (std::size_t i = 0; i < polled; ++i) {
            Client& client = *clients[i];
            const short events = fds[i + 2].revents;
            if (events & (POLLIN | POLLHUP | POLLERR)) readFrom(client);
            if (!client.closing && (events & POLLOUT)) flush(client);
        }
        drainSpots();
        if (fds[1].revents & POLLIN) acceptClients();
        const auto now = Clock::now();
        for (auto& c : clients) {
            if (!c->closing && c->state == Client::State::Login && now - c->since >= options.loginTimeout) {
                c->output += "Timed out waiting for your call.\r\n";
                c->closing = true;
                log("spot feed: " + c->peer + " dropped: no call within the login timeout");
            }
            if (c->closing) close(*c, "");
        }
        std::erase_if(clients, [](const auto& c) { return c->fd.get() < 0; });
    }
    for (auto& c : clients) close(*c, "server stopped");
    clients.clear();
    loggedIn.store(0, std::memory_order_release);
}

void SpotServer::Impl::acceptClients() {
    for (;;) {
        sockaddr_storage address{};
        socklen_t length = sizeof address;
        const int fd =
            ::accept4(listener.get(), reinterpret_cast<sockaddr*>(&address), &length, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED) continue;
            if (errno != EAGAIN && errno != EWOULDBLOCK)
                log("spot feed: cannot accept a connection: " + errorText(errno));
            return;
        }
        auto client = std::make_unique<Client>();
        client->fd.reset(fd);
        client->peer = peerName(address);
        client->since = Clock::now();
        ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &kSocketBufferBytes, sizeof kSocketBufferBytes);
        if (clients.size() >= options.maxClients) {
            client->output = "Too many connections, please try again later.\r\n";
            close(*client, "too many connections");
            continue;
        }
        log("spot feed: " + client->peer + " connected");
        client->output = "twincw spot feed (CW skimmer " + options.nodeName + ")\r\n\r\nPlease enter your call: ";
        flush(*client);
        clients.push_back(std::move(client));
    }
}

void SpotServer::Impl::readFrom(Client& client) {
    char buffer[1024];
    for (;;) {
        const ssize_t got = ::recv(client.fd.get(), buffer, sizeof buffer, 0);
        if (got < 0) {
            if (errno == EINTR) continue;
            if (errno != EAGAIN && errno != EWOULDBLOCK) client.abandon();
            return;
        }
        if (got == 0) {
            client.abandon();
            return;
        }
        for (ssize_t i = 0; i < got && !client.closing; ++i) {
            const auto byte = static_cast<unsigned char>(buffer[i]);
            switch (client.telnet) {
                case Client::Telnet::Command:
                    client.telnet = byte == kSb                      ? Client::Telnet::Sub
                                    : byte >= kWill && byte <= kDont ? Client::Telnet::Option
                                                                     : Client::Telnet::Data;
                    continue;
                case Client::Telnet::Option:
                    client.telnet = Client::Telnet::Data;
                    continue;
                case Client::Telnet::Sub:
                    if (byte == kIac) client.telnet = Client::Telnet::SubCommand;
                    continue;
                case Client::Telnet::SubCommand:
                    client.telnet = byte == kSe ? Client::Telnet::Data : Client::Telnet::Sub;
                    continue;
                case Client::Telnet::Data:
                    break;
            }
            const bool crlf = client.lastWasCr && (byte == '\n' || byte == 0);
            client.lastWasCr = byte == '\r';
            if (byte == kIac) {
                client.telnet = Client::Telnet::Command;
            } else if (byte == '\r' || byte == '\n') {
                if (!crlf) handleLine(client);
            } else if (byte == 8 || byte == 127) {
                if (!client.line.empty()) client.line.pop_back();
            } else if (byte >= 32 && byte < 127) {
                if (client.line.size() == kMaxLineLength) {
                    client.output += "Line too long.\r\n";
                    client.closing = true;
                    log("spot feed: " + client.peer + " dropped: line too long");
                } else {
                    client.line.push_back(static_cast<char>(byte));
                }
            }
        }
        if (client.closing) return;
    }
}

void SpotServer::Impl::handleLine(Client& client) {
    const std::string typed(trimmed(client.line));
    client.line.clear();
    if (client.state == Client::State::Login) {
        if (typed.empty()) {
            client.output += "Please enter your call: ";
        } else if (const std::string call = capitals(typed); isLoginCall(call)) {
            client.call = call;
            client.state = Client::State::Streaming;
            loggedIn.fetch_add(1, std::memory_order_acq_rel);
            client.output += "Hello " + call + ", CW spots from " + options.nodeName + " follow.\r\n" + call + " de " +
                             options.nodeName + " >\r\n";
            log("spot feed: " + client.peer + " logged in as " + call);
        } else {
            client.output += "Sorry, that is no callsign.\r\n";
            client.closing = true;
            log("spot feed: " + client.peer + " dropped: \"" + typed.substr(0, 20) + "\" is no callsign");
        }
    } else {
        const std::string command = lowered(typed);
        if (command == "bye" || command == "quit" || command == "q" || command == "exit" || command == "logout") {
            client.output += "73 de " + options.nodeName + "\r\n";
            client.closing = true;
            log("spot feed: " + client.call + " at " + client.peer + " said " + command);
        }
    }
    flush(client);
}

void SpotServer::Impl::flush(Client& client) {
    while (client.pending() > 0) {
        const ssize_t put =
            ::send(client.fd.get(), client.output.data() + client.sent, client.pending(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (put < 0) {
            if (errno == EINTR) continue;
            if (errno != EAGAIN && errno != EWOULDBLOCK) client.abandon();
            break;
        }
        client.sent += static_cast<std::size_t>(put);
    }
    // Keep the buffer from creeping: drop what has gone once it is half the string.
    if (client.sent > 0 && client.sent * 2 >= client.output.size()) {
        client.output.erase(0, client.sent);
        client.sent = 0;
    }
}

void SpotServer::Impl::drainSpots() {
    std::string line;
    bool any = false;
    while (spots.tryPop(line)) {
        any = true;
        // One line is one line: a stray control character would break a logger's parsing.
        for (char& c : line)
            if (static_cast<unsigned char>(c) < 32 || c == 127) c = ' ';
        for (auto& c : clients) {
            if (c->state != Client::State::Streaming || c->closing) continue;
            c->output += line;
            c->output += "\r\n";
            if (c->pending() > options.clientBufferBytes) flush(*c);
            if (c->pending() > options.clientBufferBytes) {
                droppedClients.fetch_add(1, std::memory_order_relaxed);
                c->abandon();
                log("spot feed: " + c->call + " at " + c->peer + " dropped: not reading its spots");
            }
        }
    }
    if (!any) return;
    for (auto& c : clients)
        if (!c->closing) flush(*c);
}

void SpotServer::Impl::close(Client& client, std::string_view why) {
    if (client.fd.get() < 0) return;
    flush(client);
    ::shutdown(client.fd.get(), SHUT_WR);
    client.fd.reset();
    if (client.state == Client::State::Streaming) loggedIn.fetch_sub(1, std::memory_order_acq_rel);
    if (!why.empty() || client.state == Client::State::Streaming)
        log("spot feed: " + client.peer + " closed" + (why.empty() ? "" : ": " + std::string(why)));
}

SpotServer::SpotServer(SpotServerOptions options) : m_impl(std::make_unique<Impl>(std::move(options))) {
    m_impl->open();
    m_impl->thread = std::thread([impl = m_impl.get()] { impl->run(); });
}

namespace {
SpotServerOptions withAddress(std::string bindAddress, std::uint16_t port) {
    SpotServerOptions options;
    options.bindAddress = std::move(bindAddress);
    options.port = port;
    return options;
}
}  // namespace

SpotServer::SpotServer(std::string bindAddress, std::uint16_t port)
    : SpotServer(withAddress(std::move(bindAddress), port)) {}

SpotServer::~SpotServer() { stop(); }

std::uint16_t SpotServer::port() const { return m_impl->boundPort; }

bool SpotServer::publish(std::string_view line) {
    if (m_impl->stopping.load(std::memory_order_acquire)) return false;
    if (!m_impl->spots.tryPush(std::string(line))) {
        m_impl->droppedSpots.fetch_add(1, std::memory_order_relaxed);
        return false;
    }
    const std::uint64_t one = 1;
    while (::write(m_impl->wake.get(), &one, sizeof one) < 0 && errno == EINTR) {
    }
    return true;
}

void SpotServer::stop() {
    if (m_impl->stopping.exchange(true, std::memory_order_acq_rel)) return;
    const std::uint64_t one = 1;
    while (::write(m_impl->wake.get(), &one, sizeof one) < 0 && errno == EINTR) {
    }
    if (m_impl->thread.joinable()) m_impl->thread.join();
    m_impl->listener.reset();
}

std::size_t SpotServer::clientCount() const { return m_impl->loggedIn.load(std::memory_order_acquire); }
std::uint64_t SpotServer::droppedSpots() const { return m_impl->droppedSpots.load(std::memory_order_relaxed); }
std::uint64_t SpotServer::droppedClients() const { return m_impl->droppedClients.load(std::memory_order_relaxed); }

}  // namespace twincw::skimmer
