/*
 * Checks the port text before any server exists, then builds the server, whose log lines go to
 * standard error.
 */
#include "window_spots.h"

#include <charconv>
#include <iostream>

namespace twincw::app {

std::optional<std::uint16_t> parseSpotsPort(std::string_view text, std::string& error) {
    unsigned long port = 0;
    const auto [end, failure] = std::from_chars(text.data(), text.data() + text.size(), port);
    // The end check refuses trailing characters, as in "7300x"; the wide type lets 70000 reach the
    // range check instead of wrapping to 4464.
    if (failure != std::errc() || end != text.data() + text.size() || port < 1 || port > 65535) {
        error = "--spots-port: '" + std::string(text) + "' is no TCP port number (1..65535)";
        return std::nullopt;
    }
    return static_cast<std::uint16_t>(port);
}

std::unique_ptr<skimmer::SpotServer> startWindowSpotServer(std::uint16_t port) {
    skimmer::SpotServerOptions options;
    options.port = port;
    options.log = [](std::string_view line) { std::cerr << "twincw: spots: " << line << "\n"; };
    // Constructed before the message, so a throw here leaves nothing announced.
    auto server = std::make_unique<skimmer::SpotServer>(options);
    std::cerr << "twincw: serving spots on " << options.bindAddress << " port " << port << "\n";
    return server;
}

}  // namespace twincw::app
