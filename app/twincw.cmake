# twincw: the window program (Qt 6 Widgets). Its inputs: the sound server and the sound card
# (when built with the sound layers), the built-in demo, and an audio file named on the
# command line; or the wide band view alone on an I/Q recording or an SDR.
if(TARGET twincw_ui_main)
  add_executable(twincw ${CMAKE_CURRENT_LIST_DIR}/twincw_main.cpp ${CMAKE_CURRENT_LIST_DIR}/wide_band_main.cpp
    ${CMAKE_CURRENT_LIST_DIR}/window_spots.cpp)
  target_link_libraries(twincw PRIVATE twincw_ui_main twincw_ui_wide twincw_iq twincw_sdr_inputs twincw_decode_cli
    twincw_inputset twincw_demoinput)
  if(TARGET twincw_fileinput)
    target_link_libraries(twincw PRIVATE twincw_fileinput)
    target_compile_definitions(twincw PRIVATE TWINCW_HAVE_FILE_INPUT=1)
  endif()
  if(TARGET twincw_soundsources)
    target_link_libraries(twincw PRIVATE twincw_soundsources)
    target_compile_definitions(twincw PRIVATE TWINCW_HAVE_SOUND=1)
  endif()
  twincw_target_defaults(twincw)
endif()
