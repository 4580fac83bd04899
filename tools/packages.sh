# Debian packages the builds and tests need (sourced by run.sh and test.sh).
BUILD_PACKAGES=(g++ cmake ninja-build pkg-config libx11-dev liblz-dev)
# Fonts the window draws with: ISO 10646 core fonts (Latin, Greek, Cyrillic,
# Japanese in xfonts-base, Chinese in xfonts-wqy) and a CJK TrueType face for
# the Windows build under Wine.
FONT_PACKAGES=(xfonts-base xfonts-wqy fonts-wqy-microhei)
TEST_PACKAGES=(libgtest-dev googletest python3 g++-mingw-w64-x86-64-posix wine wine64
  xvfb xauth xdotool xfonts-base pngcheck tar gzip zip unzip coreutils util-linux
  dpkg-dev lintian groff-base man-db b3sum rhash e2fsprogs mount xclip strace ccache)
# The libFuzzer targets that test.sh builds and runs briefly (tools/fuzz.sh).
FUZZ_PACKAGES=(clang libclang-rt-14-dev zlib1g-dev)
