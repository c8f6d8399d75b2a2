# Writes a C++ source that holds the migration texts byte for byte.
# Called at build time with -DSOURCE_DIR=<migrations folder>
# -DFILES=<comma-separated file names, in version order> -DOUTPUT=<file>.
string(REPLACE "," ";" files "${FILES}")

set(arrays "")
set(entries "")
set(index 0)
foreach(name IN LISTS files)
  math(EXPR index "${index} + 1")
  set(path "${SOURCE_DIR}/${name}")
  if(NOT EXISTS "${path}")
    message(FATAL_ERROR "migration text ${path} is missing")
  endif()
  if(NOT name MATCHES "^[0-9][0-9][0-9][0-9]_([a-z0-9_]+)\\.sql$")
    message(FATAL_ERROR "migration file name ${name} is not NNNN_<description>.sql")
  endif()
  set(description "${CMAKE_MATCH_1}")
  file(READ "${path}" hex HEX)
  string(LENGTH "${hex}" hex_length)
  if(hex_length EQUAL 0)
    message(FATAL_ERROR "migration text ${path} is empty")
  endif()
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${hex}")
  string(APPEND arrays "constexpr char kText${index}[] = {${bytes}};\n")
  string(APPEND entries
         "    SchemaMigration{\"${description}\", std::string_view(kText${index}, sizeof kText${index})},\n")
endforeach()

set(content "// Generated from migrations/ at build time; do not edit.\n")
string(APPEND content "#include \"local_space/migrations.h\"\n\n")
string(APPEND content "namespace norvel::local_space {\nnamespace {\n\n${arrays}\n}  // namespace\n\n")
string(APPEND content "const std::array<SchemaMigration, kSchemaVersion> SCHEMA_MIGRATIONS = {\n${entries}};\n\n")
string(APPEND content "}  // namespace norvel::local_space\n")

# Rewrite only on change, so that an unchanged tree does not rebuild.
if(EXISTS "${OUTPUT}")
  file(READ "${OUTPUT}" previous)
  if(previous STREQUAL content)
    return()
  endif()
endif()
file(WRITE "${OUTPUT}" "${content}")
