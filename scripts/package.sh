#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# Builds the page and the release programs and makes the Debian package from
# them: build-package/kalven_<version>_<arch>.deb, holding what
# `cmake --install` installs, under /usr, the page in /usr/share/kalven/page.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh build
# After a first build only what changed is built again.
bash scripts/web.sh >/dev/null
cmake -S . -B build-package -DCMAKE_BUILD_TYPE=Release -DKALVEN_TESTS=OFF -DKALVEN_PAGE_DIR="$PWD/build-web" \
    ${KALVEN_CMAKE_FLAGS:-} >/dev/null
cmake --build build-package -j "$(nproc)" >/dev/null
(cd build-package && cpack -G DEB >/dev/null)
ls build-package/kalven_*.deb
