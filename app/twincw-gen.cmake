# twincw-gen: Morse test signals as WAV files. Its command line is a library of its own so that
# the fuzz targets can parse it.
add_library(twincw_gen_cli STATIC ${CMAKE_CURRENT_LIST_DIR}/gen_cli.cpp)
target_include_directories(twincw_gen_cli PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(twincw_gen_cli PUBLIC twincw_signal CLI11::CLI11)
twincw_target_defaults(twincw_gen_cli)

add_executable(twincw-gen ${CMAKE_CURRENT_LIST_DIR}/twincw_gen.cpp)
target_link_libraries(twincw-gen PRIVATE twincw_gen_cli twincw_signal twincw_audiofile CLI11::CLI11)
twincw_target_defaults(twincw-gen)
