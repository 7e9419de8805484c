# "cpack" in the build folder makes a Debian package of what "cmake --install" puts in place,
# under /usr as Debian's own packages are laid out (the udev rule in /usr/lib/udev/rules.d,
# which udev reads; the desktop entry and icons under /usr/share). apt removes it cleanly.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME orvalink-studio-raro)
set(CPACK_PACKAGE_VENDOR Orvalink)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "CAN and CAN FD bus analyzer for gs_usb and PCAN adapters")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_STRIP_FILES ON) # the build keeps its debug information; the package does not
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Orvalink Studio Raro developers")
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_PACKAGE_DEPENDS
    "libqt6core6 (>= 6.4), libqt6gui6 (>= 6.4), libqt6widgets6 (>= 6.4), qt6-qpa-plugins, libusb-1.0-0, libc6, libstdc++6")
include(CPack)
