# The conformance suite: the exhaustive settings matrix, determinism, golden
# stream hashes and the decoded-quality guard.
lyra_test(test_conformance SOURCES test_conformance.cpp WHOLE LIBS PkgConfig::MPG123 lyraenc_stream_check)
lyra_test(test_determinism SOURCES test_determinism.cpp WHOLE LIBS PkgConfig::MPG123 lyraenc_stream_check)
lyra_test(test_golden SOURCES test_golden.cpp WHOLE LIBS PkgConfig::MPG123)
target_compile_definitions(test_golden PRIVATE LYRA_GOLDEN_FILE="${CMAKE_CURRENT_SOURCE_DIR}/golden/streams.md5")
lyra_test(test_quality_guard SOURCES test_quality_guard.cpp WHOLE LIBS PkgConfig::MPG123)

# Instances on several threads at once; also run in a ThreadSanitizer build
# (scripts/test.sh builds just the programs labelled "tsan" there).
find_package(Threads REQUIRED)
lyra_test(test_determinism_threads SOURCES test_determinism_threads.cpp WHOLE LIBS Threads::Threads LABELS tsan)

# The stream checker of lyraenc --verify: hand-broken streams and other encoders' streams.
lyra_test(test_stream_check SOURCES test_stream_check.cpp WHOLE LIBS PkgConfig::MPG123 lyraenc_stream_check)
