# auto_cer: the automatic receiver's character error rate against SNR and in mixed conditions.
add_executable(auto_cer ${CMAKE_CURRENT_LIST_DIR}/auto_cer.cpp)
target_link_libraries(auto_cer PRIVATE twincw_autorx twincw_signal twincw_bench_cer CLI11::CLI11)
twincw_target_defaults(auto_cer)
