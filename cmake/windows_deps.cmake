# What the Windows cross build takes from the build machine: nlohmann-json and Boost are header
# only and come from Debian's headers, seen through a folder that holds nothing else (the whole of
# /usr/include would bring the Linux C library's headers in front of MinGW's).
set(PELLOMAR_HEADER_ONLY_INCLUDE ${CMAKE_BINARY_DIR}/header-only)
foreach(folder nlohmann boost)
  if(NOT EXISTS /usr/include/${folder})
    message(FATAL_ERROR "/usr/include/${folder} is missing: run scripts/install-deps")
  endif()
  file(MAKE_DIRECTORY ${PELLOMAR_HEADER_ONLY_INCLUDE})
  file(CREATE_LINK /usr/include/${folder} ${PELLOMAR_HEADER_ONLY_INCLUDE}/${folder} SYMBOLIC)
endforeach()

add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
target_include_directories(nlohmann_json::nlohmann_json SYSTEM INTERFACE ${PELLOMAR_HEADER_ONLY_INCLUDE})
add_library(Boost::headers INTERFACE IMPORTED)
target_include_directories(Boost::headers SYSTEM INTERFACE ${PELLOMAR_HEADER_ONLY_INCLUDE})
# Windows 10 is the oldest system the station runs on; Asio needs Winsock.
target_compile_definitions(Boost::headers INTERFACE _WIN32_WINNT=0x0A00 WIN32_LEAN_AND_MEAN NOMINMAX)
target_link_libraries(Boost::headers INTERFACE ws2_32 mswsock)

set(THREADS_PREFER_PTHREAD_FLAG ON)
find_package(Threads REQUIRED)
