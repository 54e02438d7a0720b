# The command-line encoder: its own pieces as units (no encoder needed), and
# the built program driven as a process.
if(TARGET lyraenc_cli)
  lyra_test(test_cli_core SOURCES test_cli_core.cpp WHOLE LIBS lyraenc_cli_core)

  lyra_test(test_cli SOURCES test_cli.cpp LIBS PkgConfig::SNDFILE PkgConfig::MPG123 lyraenc_stream_check)
  target_compile_definitions(test_cli PRIVATE
    LYRAENC_CLI_PATH="$<TARGET_FILE:lyraenc_cli>"
    LYRAENC_EXPECTED_VERSION="${PROJECT_VERSION}")
  add_dependencies(test_cli lyraenc_cli)
endif()
