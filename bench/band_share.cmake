# band_share: the window's automatic mode and band view, a front end each against one shared.
add_executable(band_share ${CMAKE_CURRENT_LIST_DIR}/band_share.cpp)
target_link_libraries(band_share PRIVATE twincw_chain twincw_skimmer twincw_signal CLI11::CLI11)
twincw_target_defaults(band_share)
