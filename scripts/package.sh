#!/usr/bin/env bash
# Builds the release programs and makes the Debian package from them:
# build-package/kalven_<version>_<arch>.deb, holding what `cmake --install`
# installs, under /usr.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh build
cmake -S . -B build-package -DCMAKE_BUILD_TYPE=Release -DKALVEN_TESTS=OFF ${KALVEN_CMAKE_FLAGS:-} >/dev/null
cmake --build build-package -j "$(nproc)" >/dev/null
(cd build-package && cpack -G DEB >/dev/null)
ls build-package/kalven_*.deb
