#!/usr/bin/env bash
# The Windows zip: builds the 32-bit and 64-bit kits (build-windows/,
# build-windows64/; quick when built already), packs both into
# build-windows/velmorin-VERSION-windows.zip with CPack and checks what it holds.
#   scripts/windows-package.sh
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh --windows
cmake -S . -B build-windows64 -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/toolchain-x86_64-w64-mingw32.cmake" >/dev/null
cmake --build build-windows64
cmake -S . -B build-windows -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/toolchain-i686-w64-mingw32.cmake" \
  -DVELMORIN_WINDOWS64_BUILD_DIR="$PWD/build-windows64" >/dev/null
cmake --build build-windows
rm -f build-windows/velmorin-*-windows.zip
(cd build-windows && cpack -G ZIP >/dev/null)
zip_file="$(ls build-windows/velmorin-*-windows.zip)"
echo "package: $zip_file ($(du -k "$zip_file" | cut -f1) KB)"

python3 - "$zip_file" <<'PYTHON'
import sys, zipfile
archive = zipfile.ZipFile(sys.argv[1])
names = archive.namelist()
top = names[0].split("/")[0]
required = ["bin/Velmorin.dll", "bin/Velmorin.dll.debug", "bin/velmorin.exe", "bin/velmorin.exe.debug", "lib/Velmorin.lib",
            "lib/libVelmorin.dll.a", "include/velmorin/velmorin.h", "share/velmorin/samples/sample_host.c",
            "share/doc/velmorin/windows.md", "share/doc/velmorin/README.md"]
missing = [f"{arch}/{name}" for arch in ("x86", "x64") for name in required
           if f"{top}/{arch}/{name}" not in names]
for arch in ("x86", "x64"):
    dll = archive.getinfo(f"{top}/{arch}/bin/Velmorin.dll").file_size if f"{top}/{arch}/bin/Velmorin.dll" in names else 0
    debug = archive.getinfo(f"{top}/{arch}/bin/Velmorin.dll.debug").file_size if f"{top}/{arch}/bin/Velmorin.dll.debug" in names else 0
    print(f"package: {arch}: Velmorin.dll {dll // 1024} KB, Velmorin.dll.debug {debug // 1024} KB")
    if dll == 0 or dll > 2 * 1024 * 1024:
        missing.append(f"{arch}: a stripped Velmorin.dll")
    exe = archive.getinfo(f"{top}/{arch}/bin/velmorin.exe").file_size if f"{top}/{arch}/bin/velmorin.exe" in names else 0
    print(f"package: {arch}: velmorin.exe {exe // 1024} KB")
    if exe == 0 or exe > 4 * 1024 * 1024:
        missing.append(f"{arch}: a stripped velmorin.exe")
if missing:
    sys.exit("package: missing: " + ", ".join(missing))
print(f"package: {len(names)} entries, both kits complete")
PYTHON
