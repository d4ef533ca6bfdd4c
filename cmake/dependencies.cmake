find_package(Threads REQUIRED)
find_package(PkgConfig REQUIRED)
find_package(nlohmann_json REQUIRED)
find_package(SQLite3 REQUIRED)
find_package(OpenSSL REQUIRED)
find_package(SDL2 REQUIRED)
find_package(SDL2_ttf REQUIRED)
find_package(SDL2_image REQUIRED)
find_package(Bullet REQUIRED)
find_package(CURL REQUIRED)
pkg_check_modules(ENET REQUIRED IMPORTED_TARGET libenet)
pkg_check_modules(IMGUI REQUIRED IMPORTED_TARGET imgui)

# Recast/Detour ship plain libraries with headers under recastnavigation/.
add_library(mc_recast INTERFACE)
target_include_directories(mc_recast SYSTEM INTERFACE /usr/include/recastnavigation)
target_link_libraries(mc_recast INTERFACE Recast Detour DetourTileCache DetourCrowd)

add_library(mc_bullet INTERFACE)
target_include_directories(mc_bullet SYSTEM INTERFACE ${BULLET_INCLUDE_DIRS})
target_link_libraries(mc_bullet INTERFACE BulletCollision LinearMath)

# Asio stand-alone, header only.
add_library(mc_asio INTERFACE)
target_compile_definitions(mc_asio INTERFACE ASIO_STANDALONE ASIO_NO_DEPRECATED)
target_link_libraries(mc_asio INTERFACE Threads::Threads)

if(MC_BUILD_TESTS)
  find_package(GTest REQUIRED)
endif()
if(MC_BUILD_BENCH)
  find_package(benchmark REQUIRED)
endif()
