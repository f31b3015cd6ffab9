# skim_accuracy: spots of the band skimmer on generated bands of 8..12 stations calling CQ.
add_executable(skim_accuracy ${CMAKE_CURRENT_LIST_DIR}/skim_accuracy.cpp)
target_link_libraries(skim_accuracy PRIVATE twincw_bench_cer twincw_skimmer twincw_signal CLI11::CLI11)
twincw_target_defaults(skim_accuracy)
