# The quality meter lyraenc-compare: its ear model's stages against their
# formulas, whole measurements, the validation pairs with their reference
# grades, and the program as a process.
if(TARGET lyraenc_compare_core)
  set(LYRA_QUALITY_DIR ${CMAKE_SOURCE_DIR}/../shared/quality CACHE PATH
    "Folder of the quality meter's validation pairs (pairs/README.md and the FLAC files)")
  lyra_test(test_compare_stages SOURCES test_compare_stages.cpp LIBS lyraenc_compare_core)
  lyra_test(test_compare SOURCES test_compare.cpp LIBS lyraenc_compare_core PkgConfig::SNDFILE)
  target_compile_definitions(test_compare PRIVATE
    LYRA_QUALITY_DIR="${LYRA_QUALITY_DIR}"
    LYRAENC_COMPARE_PATH="$<TARGET_FILE:lyraenc_compare>"
    LYRAENC_CLI_PATH="$<$<TARGET_EXISTS:lyraenc_cli>:$<TARGET_FILE:lyraenc_cli>>")
  add_dependencies(test_compare lyraenc_compare)
  if(TARGET lyraenc_cli)
    add_dependencies(test_compare lyraenc_cli)
  endif()
endif()
