# cer_table: character error rate against SNR, as published in the README.
add_executable(cer_table ${CMAKE_CURRENT_LIST_DIR}/cer_table.cpp)
target_link_libraries(cer_table PRIVATE twincw_headless twincw_signal CLI11::CLI11)
twincw_target_defaults(cer_table)
