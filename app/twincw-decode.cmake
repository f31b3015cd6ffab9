add_executable(twincw-decode ${CMAKE_CURRENT_LIST_DIR}/twincw_decode.cpp)
target_link_libraries(twincw-decode PRIVATE twincw_headless twincw_audiofile CLI11::CLI11)
twincw_target_defaults(twincw-decode)
