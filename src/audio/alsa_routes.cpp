#include "audio/alsa_routes.h"

#include <alsa/asoundlib.h>

namespace twincw::audio {

namespace {

// A plug of a plug of a server is still the server; deeper chains are not followed.
constexpr int kMostSlaves = 4;

bool isServerType(const char* type) {
    const std::string_view t = type;
    return t == "pulse" || t == "pipewire";
}

bool routes(snd_config_t* top, const std::string& pcm, int depth) {
    if (depth > kMostSlaves || pcm.empty()) return false;
    snd_config_t* definition = nullptr;
    if (snd_config_search_definition(top, "pcm", pcm.c_str(), &definition) < 0 || definition == nullptr) return false;
    bool server = false;
    snd_config_t* node = nullptr;
    const char* text = nullptr;
    if (snd_config_search(definition, "type", &node) >= 0 && snd_config_get_string(node, &text) >= 0 &&
        text != nullptr) {
        server = isServerType(text);
    }
    // The slave given by name ("slave.pcm" or "slave" as a string); one defined in place is
    // looked at as it stands.
    if (!server) {
        const char* slave = nullptr;
        if (snd_config_search(definition, "slave.pcm", &node) >= 0 ||
            snd_config_search(definition, "slave", &node) >= 0) {
            if (snd_config_get_type(node) == SND_CONFIG_TYPE_STRING && snd_config_get_string(node, &slave) >= 0 &&
                slave != nullptr) {
                server = routes(top, slave, depth + 1);
            } else if (snd_config_get_type(node) == SND_CONFIG_TYPE_COMPOUND &&
                       snd_config_search(node, "type", &node) >= 0 && snd_config_get_string(node, &text) >= 0 &&
                       text != nullptr) {
                server = isServerType(text);
            }
        }
    }
    snd_config_delete(definition);
    return server;
}

}  // namespace

bool pcmRoutesToSoundServer(const std::string& pcm) {
    snd_config_t* top = nullptr;
    if (snd_config_update_ref(&top) < 0 || top == nullptr) return false;
    const bool server = routes(top, pcm, 0);
    snd_config_unref(top);
    return server;
}

bool pcmRoutesToSoundServer(std::string_view configText, const std::string& pcm) {
    snd_config_t* top = nullptr;
    if (snd_config_top(&top) < 0) return false;
    snd_input_t* in = nullptr;
    bool server = false;
    if (snd_input_buffer_open(&in, configText.data(), static_cast<ssize_t>(configText.size())) >= 0) {
        if (snd_config_load(top, in) >= 0) server = routes(top, pcm, 0);
        snd_input_close(in);
    }
    snd_config_delete(top);
    return server;
}

}  // namespace twincw::audio
