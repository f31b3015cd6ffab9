# An audio file as the receiver's input, played at the pace of real sound. No sound card.
if(TARGET twincw_audiofile)
  add_library(twincw_fileinput STATIC ${CMAKE_CURRENT_LIST_DIR}/file_input.cpp)
  target_include_directories(twincw_fileinput PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(twincw_fileinput PUBLIC twincw_audio PRIVATE twincw_audiofile Threads::Threads)
  twincw_target_defaults(twincw_fileinput)
endif()
