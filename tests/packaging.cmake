# The shared library's exports and the installed package.
add_test(NAME exported_symbols COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/check_symbols.sh $<TARGET_FILE:lyraenc>)
if(NOT LYRA_SANITIZE)
  # The installed host is built without the sanitizer runtime.
  add_test(NAME installed_package
    COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/install_test.sh ${CMAKE_BINARY_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
endif()
