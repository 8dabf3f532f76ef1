# The table of processors, arch/processors.json, as the build reads it: by
# configure, the cross toolchain, the image and, run as a script, by CI.
#   hello_processors            every processor's Debian name, in the table's order
#   hello_processor(NAME OUT KEY...)  the value at KEY... of NAME's row: an array
#                               becomes a list, null and a missing key ""
#   hello_cross_package(NAME OUT)  the Debian package of NAME's cross g++
# As a script (cmake -P cmake/processors.cmake) it prints one line per
# processor: its Debian name, GNU triplet, image platform (linux/ARCH[/VARIANT],
# or none) and Debian's cross compiler package for it, or with
# -DHELLO_PRINT=markdown the documents' table, or with -DHELLO_PRINT=kernels
# one line per processor with a kernel: its name, the kernel's package,
# architecture and suite, and the device tree's file name, if any.
include_guard(GLOBAL)
if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  cmake_minimum_required(VERSION 3.25)
endif()

set(hello_processors_file "${CMAKE_CURRENT_LIST_DIR}/../arch/processors.json")
cmake_path(NORMAL_PATH hello_processors_file)
file(READ "${hello_processors_file}" hello_processors_json)
string(JSON hello_processors_count LENGTH "${hello_processors_json}" processors)
set(hello_processors "")
math(EXPR last "${hello_processors_count} - 1")
foreach(i RANGE ${last})
  string(JSON name GET "${hello_processors_json}" processors ${i} debian)
  list(APPEND hello_processors ${name})
  set(hello_processor_row_${name} ${i})
endforeach()

function(hello_processor name out)
  if(NOT DEFINED hello_processor_row_${name})
    message(FATAL_ERROR "no processor ${name} in ${hello_processors_file}")
  endif()
  set(row processors ${hello_processor_row_${name}})
  string(JSON type ERROR_VARIABLE missing TYPE "${hello_processors_json}" ${row} ${ARGN})
  set(value "")
  if(missing OR type STREQUAL "NULL")
  elseif(type STREQUAL "ARRAY")
    string(JSON length LENGTH "${hello_processors_json}" ${row} ${ARGN})
    if(length GREATER 0)
      math(EXPR last "${length} - 1")
      foreach(i RANGE ${last})
        string(JSON item GET "${hello_processors_json}" ${row} ${ARGN} ${i})
        list(APPEND value "${item}")
      endforeach()
    endif()
  else()
    string(JSON value GET "${hello_processors_json}" ${row} ${ARGN})
  endif()
  set(${out} "${value}" PARENT_SCOPE)
endfunction()

# Debian names a cross compiler's package for its triplet with dashes for
# underscores: g++-x86-64-linux-gnux32.
function(hello_cross_package name out)
  hello_processor(${name} triplet triplet)
  string(REPLACE "_" "-" triplet "${triplet}")
  set(${out} g++-${triplet} PARENT_SCOPE)
endfunction()

# linux/ARCH[/VARIANT] as the image format names NAME, or none.
function(hello_image_platform name out)
  hello_processor(${name} architecture image architecture)
  hello_processor(${name} variant image variant)
  if(NOT architecture)
    set(${out} none PARENT_SCOPE)
  elseif(variant)
    set(${out} linux/${architecture}/${variant} PARENT_SCOPE)
  else()
    set(${out} linux/${architecture} PARENT_SCOPE)
  endif()
endfunction()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  # A string, not a list: the reasons hold semicolons.
  set(text "")
  if(HELLO_PRINT STREQUAL "markdown")
    string(APPEND text "| Debian | GNU triplet | arch file | baseline options | image platform "
      "| qemu CPU model | trap | size limit |\n"
      "| --- | --- | --- | --- | --- | --- | --- | ---: |\n")
  endif()
  foreach(name IN LISTS hello_processors)
    if(HELLO_PRINT STREQUAL "kernels")
      hello_processor(${name} package kernel package)
      if(package)
        hello_processor(${name} architecture kernel architecture)
        hello_processor(${name} suite kernel suite)
        hello_processor(${name} dtb kernel dtb)
        string(APPEND text "${name} ${package} ${architecture} ${suite} ${dtb}\n")
      endif()
      continue()
    endif()
    hello_processor(${name} triplet triplet)
    hello_image_platform(${name} image)
    if(HELLO_PRINT STREQUAL "markdown")
      hello_processor(${name} file arch_file)
      hello_processor(${name} compile compile)
      hello_processor(${name} cpu cpu)
      hello_processor(${name} trap trap)
      hello_processor(${name} limit size_limit)
      list(JOIN compile " " compile)
      string(APPEND text "| ${name} | ${triplet} | `${file}` | `${compile}` | ${image} "
        "| `${cpu}` | ${trap} | ${limit} B |\n")
    else()
      hello_cross_package(${name} package)
      string(APPEND text "${name} ${triplet} ${image} ${package}\n")
    endif()
  endforeach()
  if(HELLO_PRINT STREQUAL "markdown")
    # And what each model shows: every path that runs code of its own runs on it.
    string(APPEND text "\n| Debian | what its qemu CPU model proves "
      "| why the suite's runs on that model skip |\n| --- | --- | --- |\n")
    foreach(name IN LISTS hello_processors)
      hello_processor(${name} why cpu_why)
      hello_processor(${name} gap cpu_gap)
      if(gap STREQUAL "")
        set(gap "they run")
      endif()
      string(APPEND text "| ${name} | ${why} | ${gap} |\n")
    endforeach()
    # And the kernel each one's virtual machine boots, or why none.
    string(APPEND text "\n| Debian | its own Debian kernel, booted by the suite "
      "| the virtual machine |\n| --- | --- | --- |\n")
    foreach(name IN LISTS hello_processors)
      hello_processor(${name} package kernel package)
      if(package)
        hello_processor(${name} architecture kernel architecture)
        hello_processor(${name} suite kernel suite)
        hello_processor(${name} qemu kernel qemu)
        hello_processor(${name} machine kernel machine)
        hello_processor(${name} append kernel append)
        list(JOIN machine " " machine)
        set(kernel "${package} (${suite}, ${architecture})")
        if(append)
          list(JOIN append " " append)
          string(APPEND kernel ", with `${append}`")
        endif()
        string(APPEND text "| ${name} | ${kernel} | `${qemu} ${machine}` |\n")
      else()
        hello_processor(${name} none kernel none)
        string(APPEND text "| ${name} | none: ${none} | only qemu-user |\n")
      endif()
    endforeach()
  endif()
  # Written, not passed as an argument: any length, and a failed write fails.
  file(APPEND /dev/stdout "${text}")
endif()
