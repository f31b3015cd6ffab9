# twincw-gen: Morse test signals as WAV files.
add_executable(twincw-gen ${CMAKE_CURRENT_LIST_DIR}/twincw_gen.cpp)
target_link_libraries(twincw-gen PRIVATE twincw_signal twincw_audiofile CLI11::CLI11)
twincw_target_defaults(twincw-gen)
