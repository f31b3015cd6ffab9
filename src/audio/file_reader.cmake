# Audio files: any format libsndfile reads, resampled with libsoxr; WAV output. No sound card.
add_library(twincw_audiofile STATIC ${CMAKE_CURRENT_LIST_DIR}/file_reader.cpp ${CMAKE_CURRENT_LIST_DIR}/wav_writer.cpp
  ${CMAKE_CURRENT_LIST_DIR}/file_error_text.cpp)
target_include_directories(twincw_audiofile PUBLIC ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(twincw_audiofile PUBLIC twincw_audio PRIVATE twincw_core PkgConfig::SNDFILE PkgConfig::SOXR)
twincw_target_defaults(twincw_audiofile)
