# Debian packages the builds and tests need (sourced by run.sh and test.sh).
BUILD_PACKAGES=(g++ cmake ninja-build pkg-config libx11-dev liblz-dev)
TEST_PACKAGES=(libgtest-dev googletest python3 g++-mingw-w64-x86-64-posix wine wine64
  xvfb xauth xdotool xfonts-base pngcheck tar gzip zip unzip coreutils util-linux
  dpkg-dev lintian groff-base man-db b3sum rhash e2fsprogs mount)
# The libFuzzer targets that test.sh builds and runs briefly (tools/fuzz.sh).
FUZZ_PACKAGES=(clang libclang-rt-14-dev zlib1g-dev)
