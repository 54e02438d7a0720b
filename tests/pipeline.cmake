# Encoder instance, stream set-up, gathering, frame driver, end to end.
lyra_test(test_encoder_api SOURCES test_encoder_api.cpp WHOLE LIBS PkgConfig::MPG123)
lyra_test(test_stream SOURCES test_stream.cpp WHOLE LIBS PkgConfig::MPG123 lyraenc_stream_check)
lyra_test(test_e2e_decode SOURCES test_e2e_decode.cpp WHOLE LIBS PkgConfig::MPG123 lyraenc_stream_check)
# The decoded SNR table printer (not a test).
add_executable(lyraenc_quality_report quality_report.cpp)
target_link_libraries(lyraenc_quality_report PRIVATE lyra_flags lyraenc_static PkgConfig::MPG123 m)
lyra_test(test_e2e_quality SOURCES test_e2e_quality.cpp WHOLE LIBS PkgConfig::MPG123 lyraenc_stream_check)
