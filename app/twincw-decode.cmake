# twincw-decode's command line, apart from the program so that the fuzz targets can parse it.
add_library(twincw_decode_cli STATIC ${CMAKE_CURRENT_LIST_DIR}/decode_cli.cpp)
target_include_directories(twincw_decode_cli PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(twincw_decode_cli PUBLIC twincw_headless twincw_audiofile CLI11::CLI11)
twincw_target_defaults(twincw_decode_cli)

# Its inputs: a file, standard input, or a sound input (when built with the sound layers): the
# sound server's sources and the sound card's devices.
add_executable(twincw-decode
  ${CMAKE_CURRENT_LIST_DIR}/twincw_decode.cpp
  ${CMAKE_CURRENT_LIST_DIR}/skim_cli.cpp
  ${CMAKE_CURRENT_LIST_DIR}/iq_cli.cpp
  ${CMAKE_CURRENT_LIST_DIR}/sdr_cli.cpp
  ${CMAKE_CURRENT_LIST_DIR}/live_input.cpp)
target_link_libraries(twincw-decode PRIVATE twincw_decode_cli twincw_headless twincw_audiofile twincw_skimmer twincw_iq twincw_rig
  twincw_inputset twincw_samplering twincw_sdr_inputs CLI11::CLI11)
if(TARGET twincw_soundsources)
  target_link_libraries(twincw-decode PRIVATE twincw_soundsources)
  target_compile_definitions(twincw-decode PRIVATE TWINCW_HAVE_SOUND=1)
endif()
twincw_target_defaults(twincw-decode)
