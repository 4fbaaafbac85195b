# The part that the Linux cross toolchain files share; each sets, before it
# includes this file:
#   _quarnel_triple      the GNU triple of the cross toolchain (aarch64-linux-gnu)
#   _quarnel_processor   CMAKE_SYSTEM_PROCESSOR
#   _quarnel_qemu        the qemu user-mode emulator's name, or empty where
#                        this machine runs the target's programs itself

set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR ${_quarnel_processor})

set(CMAKE_C_COMPILER ${_quarnel_triple}-gcc)
set(CMAKE_CXX_COMPILER ${_quarnel_triple}-g++)
# rustc links the plug-in with the cross gcc, which runs on this machine
# and makes the target's code.
set(QUARNEL_RUSTC_LINKER ${_quarnel_triple}-gcc CACHE STRING
    "The linker rustc links the plug-in with (-C linker=...; empty: rustc's default, cc)")

set(QUARNEL_TARGET_SYSROOT "/usr/${_quarnel_triple}" CACHE PATH
    "Folder with the ${_quarnel_processor} libraries the build's programs need")
# try_compile projects read this file again; they must see the same folder.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES QUARNEL_TARGET_SYSROOT)

# Target libraries and headers from the sysroot; programs (python3, rustc's
# wrapper, nm) from this machine.
set(CMAKE_FIND_ROOT_PATH "${QUARNEL_TARGET_SYSROOT}" /usr/${_quarnel_triple})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# rustup's nightly toolchain runs on this machine, not on the target: a
# nightly plug-in only when asked for, with QUARNEL_RUSTC_NIGHTLY a nightly
# rustc for the target.
set(QUARNEL_NIGHTLY OFF CACHE BOOL "Also build the plug-in for the nightly toolchain")

if(_quarnel_qemu AND NOT DEFINED CACHE{CMAKE_CROSSCOMPILING_EMULATOR})
    find_program(QUARNEL_QEMU NAMES ${_quarnel_qemu}-static ${_quarnel_qemu}
                 DOC "qemu user-mode emulator that runs the build's ${_quarnel_processor} programs")
    if(QUARNEL_QEMU)
        set(CMAKE_CROSSCOMPILING_EMULATOR "${QUARNEL_QEMU};-L;${QUARNEL_TARGET_SYSROOT}" CACHE STRING
            "Runs the build's ${_quarnel_processor} programs on this machine")
    endif()
endif()
