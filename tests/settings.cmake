lyra_test(test_settings SOURCES test_settings.cpp UNITS defaults validate format_rules checks)

# The public header as a C99 host sees it, linked against the settings code.
# The objects are C++, so the C++ linker brings in its runtime.
add_executable(test_c_header test_c_header.c)
target_include_directories(test_c_header PRIVATE ${PROJECT_SOURCE_DIR}/include)
set_target_properties(test_c_header PROPERTIES C_STANDARD 99 C_STANDARD_REQUIRED ON C_EXTENSIONS OFF
  LINKER_LANGUAGE CXX)
target_compile_options(test_c_header PRIVATE ${LYRA_WARNINGS} -pedantic)
target_compile_definitions(test_c_header PRIVATE LYRAENC_STATIC)
target_link_libraries(test_c_header PRIVATE
  $<TARGET_OBJECTS:obj_defaults> $<TARGET_OBJECTS:obj_validate>
  $<TARGET_OBJECTS:obj_format_rules> $<TARGET_OBJECTS:obj_checks> m)
add_test(NAME test_c_header COMMAND test_c_header)
