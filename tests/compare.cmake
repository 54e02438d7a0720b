# The quality meter lyraenc-compare: its ear model's stages against their
# formulas, whole measurements, the validation pairs with their reference
# grades, and the program as a process.
if(TARGET lyraenc_compare_core)
  # The validation pairs live outside the checkout: the folder is named
  # explicitly (scripts/test.sh does), and CompareValidation skips, saying
  # why, where it is not.
  set(LYRA_QUALITY_DIR "" CACHE PATH
    "Folder of the quality meter's validation pairs (pairs/README.md and the FLAC files); empty: their test skips")
  if(LYRA_QUALITY_DIR STREQUAL "")
    message(STATUS "LYRA_QUALITY_DIR is not set: CompareValidation will skip")
  endif()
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
