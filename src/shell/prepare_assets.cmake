# Run by the build (cmake -P) to embed the interface's files. Picks the folder
# to embed and runs EMBED_TOOL on it, which writes OUTPUT:
#   - renderer/dist, built first with npm when BUILD_RENDERER is on, a
#     renderer/package.json exists and dist is missing or older than the
#     interface's sources;
#   - otherwise the placeholder page, so the program still builds and runs.
# Inputs: RENDERER_DIR, PLACEHOLDER_DIR, BUILD_RENDERER, EMBED_TOOL, OUTPUT.

set(dist "${RENDERER_DIR}/dist")
set(stamp "${dist}/index.html")

if(BUILD_RENDERER AND EXISTS "${RENDERER_DIR}/package.json")
  set(stale FALSE)
  if(NOT EXISTS "${stamp}")
    set(stale TRUE)
  else()
    file(GLOB_RECURSE sources LIST_DIRECTORIES false
      "${RENDERER_DIR}/src/*" "${RENDERER_DIR}/public/*" "${RENDERER_DIR}/index.html"
      "${RENDERER_DIR}/package.json" "${RENDERER_DIR}/package-lock.json"
      "${RENDERER_DIR}/vite.config.*" "${RENDERER_DIR}/tsconfig*.json")
    foreach(source IN LISTS sources)
      if("${source}" IS_NEWER_THAN "${stamp}")
        set(stale TRUE)
        break()
      endif()
    endforeach()
  endif()
  if(stale)
    find_program(NPM npm REQUIRED)
    if(NOT EXISTS "${RENDERER_DIR}/node_modules")
      message(STATUS "Installing the interface's packages (npm ci)")
      execute_process(COMMAND "${NPM}" ci WORKING_DIRECTORY "${RENDERER_DIR}" RESULT_VARIABLE status)
      if(NOT status EQUAL 0)
        message(FATAL_ERROR "npm ci failed in ${RENDERER_DIR}")
      endif()
    endif()
    message(STATUS "Building the interface (npm run build)")
    execute_process(COMMAND "${NPM}" run build WORKING_DIRECTORY "${RENDERER_DIR}" RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
      message(FATAL_ERROR "npm run build failed in ${RENDERER_DIR}")
    endif()
  endif()
endif()

if(EXISTS "${stamp}")
  set(chosen "${dist}")
else()
  set(chosen "${PLACEHOLDER_DIR}")
endif()

execute_process(COMMAND "${EMBED_TOOL}" "${chosen}" "${OUTPUT}" RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "embedding ${chosen} failed")
endif()
