# Several sound sources behind one audio layer: the sound card's inputs and output, the demo
# input, an audio file. Needs no sound stack of its own.
add_library(twincw_inputset STATIC ${CMAKE_CURRENT_LIST_DIR}/input_set.cpp)
target_include_directories(twincw_inputset PUBLIC ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(twincw_inputset PUBLIC twincw_audio)
twincw_target_defaults(twincw_inputset)
