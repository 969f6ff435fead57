"""Makes the Windows zip with `cpack -G ZIP` and checks what it holds.

Usage: zip_test.py BUILD-DIR
"""

import glob
import os
import subprocess
import sys
import tempfile
import zipfile


def main():
    build = sys.argv[1]
    with tempfile.TemporaryDirectory() as scratch:
        subprocess.run(["cpack", "-G", "ZIP", "-B", scratch], cwd=build,
                       check=True, stdout=subprocess.DEVNULL)
        packages = glob.glob(os.path.join(scratch, "*.zip"))
        if len(packages) != 1:
            print("FAIL: expected one zip, got", packages)
            return 1
        with zipfile.ZipFile(packages[0]) as package:
            names = {name.split("/", 1)[1] for name in package.namelist()
                     if "/" in name and not name.endswith("/")}
            program = package.read(next(n for n in package.namelist()
                                        if n.endswith("/Quorvel.exe")))
    if names != {"Quorvel.exe", "README.md"}:
        print("FAIL: the zip holds", sorted(names))
        return 1
    if program[:2] != b"MZ":
        print("FAIL: Quorvel.exe in the zip is not a Windows program")
        return 1
    print("packaged:", os.path.basename(packages[0]), sorted(names))
    return 0


if __name__ == "__main__":
    sys.exit(main())
