// Which ALSA devices only reach a sound server, read from ALSA configurations of the kinds
// Debian installs: the server's plugin as the default, a plug over it, a card's own device,
// and names that are no PCM at all.
#include <gtest/gtest.h>

#include <string>

#include "audio/alsa_routes.h"

namespace twincw::audio {
namespace {

constexpr const char* kConfig = R"cfg(
pcm.!default { type pulse hint { show on description "Default ALSA Output (currently PulseAudio Sound Server)" } }
pcm.pulse { type pulse }
pcm.pipewire { type pipewire }
pcm.radio { type pulse device "alsa_input.usb-codec" }
pcm.plugged { type plug slave.pcm "pulse" }
pcm.plugged_twice { type plug slave { pcm "plugged" } }
pcm.inline_server { type plug slave { pcm { type pulse } } }
pcm.card { type hw card 0 device 0 }
pcm.card_plug { type plug slave.pcm "card" }
pcm.loop { type plug slave.pcm "loop" }
)cfg";

TEST(AlsaRoutesTest, TellsTheDevicesThatOnlyReachASoundServer) {
    const struct {
        const char* pcm;
        bool server;
    } cases[] = {
        {"default", true},
        {"pulse", true},
        {"pipewire", true},
        {"radio", true},
        {"plugged", true},
        {"plugged_twice", true},
        {"inline_server", true},
        {"card", false},
        {"card_plug", false},
        {"loop", false},  // a plug of itself ends, and is no server
        {"HDA Intel PCH: ALC892 Analog (hw:0,0)", false},  // a card as PortAudio names it
        {"no_such_pcm", false},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(pcmRoutesToSoundServer(kConfig, c.pcm), c.server) << c.pcm;
}

TEST(AlsaRoutesTest, ANameThatIsNoPcmOfTheMachineIsNoServersEither) {
    EXPECT_FALSE(pcmRoutesToSoundServer(std::string("twincw no such device (hw:9,9)")));
}

}  // namespace
}  // namespace twincw::audio
