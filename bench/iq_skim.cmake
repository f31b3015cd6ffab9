# iq_skim: spots and speed of the wide-band skimmer on generated I/Q bands of 50..400 stations.
add_executable(iq_skim ${CMAKE_CURRENT_LIST_DIR}/iq_skim.cpp)
target_link_libraries(iq_skim PRIVATE twincw_bench_cer twincw_iq twincw_signal CLI11::CLI11)
twincw_target_defaults(iq_skim)
