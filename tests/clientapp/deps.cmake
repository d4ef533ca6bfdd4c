# The command-line tests run the built executables: build them first and name their paths.
add_dependencies(test_clientapp client gate_server room_server engine_demo)
target_compile_definitions(test_clientapp PRIVATE
  MC_CLIENT_BIN="$<TARGET_FILE:client>" MC_GATE_SERVER_BIN="$<TARGET_FILE:gate_server>"
  MC_ROOM_SERVER_BIN="$<TARGET_FILE:room_server>" MC_ENGINE_DEMO_BIN="$<TARGET_FILE:engine_demo>")
