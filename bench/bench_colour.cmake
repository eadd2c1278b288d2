# The photo comes from the shared corpus; the whole-command timings run the imgkit tool.
target_compile_definitions(bench_colour PRIVATE
  IMGKIT_BENCH_CORPUS="${PROJECT_SOURCE_DIR}/../shared/corpus"
  IMGKIT_BENCH_TOOL="$<TARGET_FILE:imgkit_tool>")
add_dependencies(bench_colour imgkit_tool)
