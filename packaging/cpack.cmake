# The Debian package: `cpack -G DEB` in the build folder makes
# klangor_<version>_<arch>.deb of what `cmake --install` installs, under /usr.
set(CPACK_PACKAGE_NAME klangor)
set(CPACK_PACKAGE_VENDOR "Vostrel")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_HOMEPAGE_URL "https://github.com/vostrel/klangor")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "audio converter for files and whole folders (window and command line)")
set(CPACK_PACKAGE_DESCRIPTION
    "Klangor converts audio files, and whole folders of them, to MP3, Opus, FLAC,
Ogg Vorbis, WAV or AAC. It decodes nearly any audio FFmpeg reads, can resample,
down-mix, filter, normalise and trim silence, and carries the tags and cover
pictures over under the names the output format uses.

The package holds the Qt 6 window (klangor), the command-line converter for
scripts and whole music libraries (klangor-cli), klangor-send, which hands
paths from the file manager to a running window, and the Wavorin encoding
engine with the audio layer it runs on, all in /usr/lib/klangor.")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(KLANGOR_PACKAGE_MAINTAINER "Klangor developers <vostrel@users.noreply.github.com>" CACHE STRING
    "Maintainer named in the Debian package")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
# The DEB generator stages the install with DESTDIR and this prefix as
# CMAKE_INSTALL_PREFIX: the links in bin and the desktop file's Exec line are
# made from it, so they name /usr, not the staging folder. (Setting
# CPACK_SET_DESTDIR here would take CPACK_INSTALL_PREFIX, /usr/local, instead.)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT) # klangor_0.9.0_amd64.deb
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${KLANGOR_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Depends: the Debian packages of the system libraries our programs and
# libraries link, as dpkg-shlibdeps finds them. Our own libraries come with
# the package in lib/klangor (found through the $ORIGIN run path), so they
# are no dependency.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS
    ".${CPACK_PACKAGING_INSTALL_PREFIX}/${KLANGOR_INSTALL_DIR}")
# The font the window draws its text with when the system has it, and Qt's
# own translations (its OK, Cancel and file dialogs in the user's language);
# Qt's Wayland platform plugin comes in its own package.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fonts-dejavu-core, qt6-translations-l10n")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "qt6-wayland")

include(CPack)
