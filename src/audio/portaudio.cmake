# The sound-card layer: PortAudio for the devices, libsoxr where a device runs at another rate.
if(TWINCW_BUILD_SOUND)
  add_library(twincw_portaudio STATIC ${CMAKE_CURRENT_LIST_DIR}/portaudio_layer.cpp)
  target_include_directories(twincw_portaudio PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(twincw_portaudio
    PUBLIC twincw_audio
    PRIVATE PkgConfig::PORTAUDIO PkgConfig::SOXR Threads::Threads)
  twincw_target_defaults(twincw_portaudio)
endif()
