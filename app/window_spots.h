#pragma once
// twincw's spot feed, for the band view and the wide band view alike: the port from the
// command line, and the telnet server on 127.0.0.1 that serves the spots.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "skimmer/spot_server.h"

namespace twincw::app {

// The TCP port `text` names (1..65535); nothing, with `error` set to one line, when it names none.
std::optional<std::uint16_t> parseSpotsPort(std::string_view text, std::string& error);

// The server on 127.0.0.1:`port`, logging its clients on standard error. Throws
// skimmer::SpotServerError (a port in use); says on standard error where it serves.
std::unique_ptr<skimmer::SpotServer> startWindowSpotServer(std::uint16_t port);

}  // namespace twincw::app
