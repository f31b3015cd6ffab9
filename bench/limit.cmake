# limit: the automatic receiver's error rate far below the noise, beside an ideal slot-by-slot
# receiver simulated on the same audio.
add_executable(limit ${CMAKE_CURRENT_LIST_DIR}/limit.cpp)
target_link_libraries(limit PRIVATE twincw_autorx twincw_signal twincw_decoder twincw_bench_cer CLI11::CLI11)
twincw_target_defaults(limit)
