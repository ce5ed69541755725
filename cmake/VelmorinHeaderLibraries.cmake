# The header-only libraries the tools use from the build machine's Debian
# packages: cxxopts (libcxxopts-dev) for command lines and nlohmann/json
# (nlohmann-json3-dev) for JSON lines. A cross build must not search the build
# machine's /usr/include as a whole (its C library headers would win), so it
# sees only these headers, through links in a folder of the build tree.
find_path(VELMORIN_CXXOPTS_DIR cxxopts.hpp PATHS /usr/include NO_CMAKE_FIND_ROOT_PATH REQUIRED)
find_path(VELMORIN_NLOHMANN_DIR nlohmann/json.hpp PATHS /usr/include NO_CMAKE_FIND_ROOT_PATH REQUIRED)

add_library(velmorin_header_libraries INTERFACE)
# cxxopts reads options with its own small parser instead of <regex>: lighter,
# and GCC 12 warns inside <regex> in the sanitizer builds.
target_compile_definitions(velmorin_header_libraries INTERFACE CXXOPTS_NO_REGEX)
if(CMAKE_CROSSCOMPILING)
  set(VELMORIN_HEADER_LINKS ${PROJECT_BINARY_DIR}/header-libraries)
  file(MAKE_DIRECTORY ${VELMORIN_HEADER_LINKS})
  file(CREATE_LINK ${VELMORIN_CXXOPTS_DIR}/cxxopts.hpp ${VELMORIN_HEADER_LINKS}/cxxopts.hpp SYMBOLIC)
  file(CREATE_LINK ${VELMORIN_NLOHMANN_DIR}/nlohmann ${VELMORIN_HEADER_LINKS}/nlohmann SYMBOLIC)
  target_include_directories(velmorin_header_libraries SYSTEM INTERFACE ${VELMORIN_HEADER_LINKS})
else()
  target_include_directories(velmorin_header_libraries SYSTEM INTERFACE ${VELMORIN_CXXOPTS_DIR}
                             ${VELMORIN_NLOHMANN_DIR})
endif()
