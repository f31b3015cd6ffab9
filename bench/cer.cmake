# Shared by the benches: the character error rate of a copy, random calls.
add_library(twincw_bench_cer STATIC ${CMAKE_CURRENT_LIST_DIR}/cer_text.cpp)
target_include_directories(twincw_bench_cer PUBLIC ${CMAKE_CURRENT_LIST_DIR})
twincw_target_defaults(twincw_bench_cer)

# cer_table: character error rate against SNR, as published in the README.
add_executable(cer_table ${CMAKE_CURRENT_LIST_DIR}/cer_table.cpp)
target_link_libraries(cer_table PRIVATE twincw_headless twincw_signal twincw_bench_cer CLI11::CLI11)
twincw_target_defaults(cer_table)
