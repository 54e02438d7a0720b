# Reliability and security: fault injection over whole streams, hostile
# hosts, no allocation after creation, and instances on several threads.
lyra_test(test_fault_injection SOURCES test_fault_injection.cpp WHOLE LIBS PkgConfig::MPG123)
lyra_test(test_hostile_hosts SOURCES test_hostile_hosts.cpp WHOLE LIBS PkgConfig::MPG123)
# Replaces the C allocator and operator new in its own executable, which the
# sanitizers' allocators do not allow: built in plain builds only.
if(NOT LYRA_SANITIZE AND NOT CMAKE_CXX_FLAGS MATCHES "-fsanitize")
  lyra_test(test_no_allocation SOURCES test_no_allocation.cpp WHOLE LIBS PkgConfig::MPG123)
endif()
find_package(Threads REQUIRED)
lyra_test(test_threads SOURCES test_threads.cpp WHOLE LIBS PkgConfig::MPG123 Threads::Threads LABELS tsan)
# The soak program behind tools/soak.sh: built with the tests so that it keeps
# compiling, but never run by ctest (it runs for hours).
add_executable(lyraenc_soak ${PROJECT_SOURCE_DIR}/tools/soak.cpp)
target_link_libraries(lyraenc_soak PRIVATE lyra_flags lyraenc_static m)
