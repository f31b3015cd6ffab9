#pragma once
// The SDR tests' module folder: SoapySDR is pointed at a folder holding its audio module alone
// (through its environment, which child processes inherit), so that no other module probes the
// machine for hardware.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace twincw::test {

inline constexpr const char* kAudioModule = "/usr/lib/x86_64-linux-gnu/SoapySDR/modules0.8/libaudioSupport.so";

// SoapySDR looks for modules in this folder alone, which holds the audio module.
class AudioModuleOnly {
public:
    AudioModuleOnly() {
        m_dir = std::filesystem::temp_directory_path() / ("twincw-soapy-" + std::to_string(::getpid()));
        std::filesystem::create_directories(m_dir);
        std::error_code error;
        std::filesystem::create_symlink(kAudioModule, m_dir / "libaudioSupport.so", error);
        ::setenv("SOAPY_SDR_ROOT", (m_dir / "root").c_str(), 1);
        ::setenv("SOAPY_SDR_PLUGIN_PATH", m_dir.c_str(), 1);
    }
    ~AudioModuleOnly() {
        std::error_code error;
        std::filesystem::remove_all(m_dir, error);
    }
    static bool there() { return std::filesystem::exists(kAudioModule); }
    const std::filesystem::path& dir() const { return m_dir; }

private:
    std::filesystem::path m_dir;
};

}  // namespace twincw::test
