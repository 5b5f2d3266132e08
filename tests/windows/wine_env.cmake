# Included by the scripts that run programs under Wine: headless, quiet, in
# the prefix WINEPREFIX of width WINEARCH that the caller names, with Mono
# and Gecko never offered and a runtime folder of its own; and windows_path(), a Unix path as Wine shows it
# (the Unix root is drive Z:).
unset(ENV{DISPLAY})
unset(ENV{WAYLAND_DISPLAY})
set(ENV{WINEARCH} "${WINEARCH}")
set(ENV{WINEPREFIX} "${WINEPREFIX}")
set(ENV{WINEDLLOVERRIDES} "mscoree,mshtml=")
set(ENV{WINEDEBUG} "-all")
# Wine reads its arguments and the environment in the locale's encoding.
set(ENV{LC_ALL} "C.UTF-8")
# Wine 10 says on standard error that XDG_RUNTIME_DIR is invalid where it is
# not a folder (a root shell, a chroot, CI): the prefix's own, private one.
set(ENV{XDG_RUNTIME_DIR} "${WINEPREFIX}-runtime")
file(MAKE_DIRECTORY "$ENV{XDG_RUNTIME_DIR}")
file(CHMOD "$ENV{XDG_RUNTIME_DIR}" DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)

function(windows_path unix out)
  string(REPLACE "/" "\\" path "Z:${unix}")
  set(${out} "${path}" PARENT_SCOPE)
endfunction()
