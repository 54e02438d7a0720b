# Encoder instance, stream set-up, gathering, frame driver, end to end.
lyra_test(test_encoder_api SOURCES test_encoder_api.cpp WHOLE LIBS PkgConfig::MPG123)
lyra_test(test_stream SOURCES test_stream.cpp WHOLE LIBS PkgConfig::MPG123)
lyra_test(test_e2e_decode SOURCES test_e2e_decode.cpp WHOLE LIBS PkgConfig::MPG123)
