add_executable(detector_bench ${CMAKE_CURRENT_LIST_DIR}/detector_bench.cpp)
target_link_libraries(detector_bench PRIVATE twincw_chain benchmark::benchmark)
target_include_directories(detector_bench PRIVATE ${PROJECT_SOURCE_DIR}/tests)
twincw_target_defaults(detector_bench)
