#!/usr/bin/python3
"""Reads velderhop.exe's resources back from the built program, so that a
build that loses them fails: the version information, the icon (the
committed .ico, every size Windows shows) and the manifest. With --zip it
checks the release download instead: the .sha256 beside the zip, the zip's
files, and the resources of the velderhop.exe inside it.

Usage:
  windows_resources_test.py --version 1.1.0 --license LICENSE --icon velderhop.ico velderhop.exe
  windows_resources_test.py --version 1.1.0 --license LICENSE --icon velderhop.ico --zip velderhop-windows.zip
Needs Debian's python3-pefile (scripts/install-deps windows). Exit status 0
all good, 1 a check failed, 77 no zip to check (`make windows` makes it).
"""
import argparse
import hashlib
import io
import os
import struct
import subprocess
import sys
import zipfile
import xml.etree.ElementTree as ET

import pefile

RT_ICON = pefile.RESOURCE_TYPE["RT_ICON"]
RT_GROUP_ICON = pefile.RESOURCE_TYPE["RT_GROUP_ICON"]
RT_MANIFEST = pefile.RESOURCE_TYPE["RT_MANIFEST"]
RT_VERSION = pefile.RESOURCE_TYPE["RT_VERSION"]

ICON_SIZES = {16, 24, 32, 48, 256}
WINDOWS_10_AND_11 = "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"
DESCRIPTION = "Velderhop \u2013 Bedrock LAN link"
ZIP_FILES = {"velderhop.exe", "README.md", "LICENSE", "DISCLAIMER"}


class Checks:
    def __init__(self, what):
        self.what = what
        self.failures = []

    def expect(self, ok, message):
        if not ok:
            self.failures.append(message)
        return ok

    def report(self):
        for f in self.failures:
            print(f"FAIL {self.what}: {f}")
        if not self.failures:
            print(f"ok   {self.what}")
        return not self.failures


def resources(pe, kind):
    """{id: bytes} of one resource type, first language of each."""
    out = {}
    root = getattr(pe, "DIRECTORY_ENTRY_RESOURCE", None)
    for entry in root.entries if root else []:
        if entry.id != kind:
            continue
        for named in entry.directory.entries:
            lang = named.directory.entries[0]
            out[named.id if named.id is not None else str(named.name)] = pe.get_data(
                lang.data.struct.OffsetToData, lang.data.struct.Size)
    return out


def ico_frames(data):
    """[(width, height, bits, image bytes)] of an .ico file."""
    reserved, kind, count = struct.unpack_from("<HHH", data, 0)
    if reserved != 0 or kind != 1:
        raise ValueError("not an icon file")
    frames = []
    for i in range(count):
        w, h, _, _, _, bits, size, offset = struct.unpack_from("<BBBBHHII", data, 6 + 16 * i)
        frames.append((w or 256, h or 256, bits, data[offset:offset + size]))
    return frames


def image_size(image):
    """(width, height, bits) that an icon frame's own header gives."""
    if image.startswith(b"\x89PNG\r\n\x1a\n"):
        w, h, depth, colour = struct.unpack_from(">IIBB", image, 16)
        return w, h, depth * (4 if colour == 6 else 3 if colour == 2 else 1)
    size, w, h, _, bits = struct.unpack_from("<IiiHH", image, 0)
    if size != 40:
        raise ValueError("neither PNG nor a BITMAPINFOHEADER")
    return w, h // 2, bits  # the height counts the colour and the mask rows


def check_icon_file(checks, ico):
    frames = ico_frames(ico)
    checks.expect({w for w, _, _, _ in frames} == ICON_SIZES,
                  f"the .ico holds sizes {sorted(w for w, _, _, _ in frames)}, want {sorted(ICON_SIZES)}")
    for w, h, bits, image in frames:
        checks.expect(w == h and bits == 32, f"the {w}x{h} frame has {bits} bits, want square and 32 (alpha)")
        checks.expect(image_size(image) == (w, h, 32), f"the {w} px frame's image says {image_size(image)}")
    return frames


def check_version(checks, pe, version, copyright_line):
    checks.expect(RT_VERSION in {e.id for e in pe.DIRECTORY_ENTRY_RESOURCE.entries}, "no version resource")
    if not hasattr(pe, "VS_FIXEDFILEINFO"):
        checks.expect(False, "no VS_FIXEDFILEINFO")
        return
    fixed = pe.VS_FIXEDFILEINFO[0]
    numbers = [int(n) for n in version.split(".")] + [0] * (4 - len(version.split(".")))
    ms, ls = numbers[0] << 16 | numbers[1], numbers[2] << 16 | numbers[3]
    checks.expect((fixed.FileVersionMS, fixed.FileVersionLS) == (ms, ls), "fixed FileVersion is not " + version)
    checks.expect((fixed.ProductVersionMS, fixed.ProductVersionLS) == (ms, ls), "fixed ProductVersion is not " + version)
    checks.expect(fixed.FileType == 1, f"FileType {fixed.FileType}, want 1 (an application)")
    strings = {}
    for info in getattr(pe, "FileInfo", [[]])[0]:
        for table in getattr(info, "StringTable", []):
            strings.update({k.decode(): v.decode("utf-8") for k, v in table.entries.items()})
    want = {
        "ProductName": "Velderhop",
        "FileDescription": DESCRIPTION,
        "FileVersion": version,
        "ProductVersion": version,
        "OriginalFilename": "velderhop.exe",
        "InternalName": "velderhop",
        "LegalCopyright": copyright_line,
    }
    for key, value in want.items():
        checks.expect(strings.get(key) == value, f"version string {key} is {strings.get(key)!r}, want {value!r}")
    checks.expect(bool(strings.get("CompanyName")), "version string CompanyName is empty")


def check_icon(checks, pe, frames):
    groups = resources(pe, RT_GROUP_ICON)
    if not checks.expect(groups, "no icon group"):
        return
    # Explorer shows the group that comes first.
    first = groups[min(groups, key=lambda k: (isinstance(k, str), k))]
    icons = resources(pe, RT_ICON)
    _, _, count = struct.unpack_from("<HHH", first, 0)
    embedded = []
    for i in range(count):
        w, h, _, _, _, bits, size, ident = struct.unpack_from("<BBBBHHIH", first, 6 + 14 * i)
        image = icons.get(ident)
        if checks.expect(image is not None and len(image) == size, f"icon frame {ident} is missing or cut"):
            embedded.append((w or 256, h or 256, bits, image))
    # windres copies the frames as they are: the program carries the committed icon.
    checks.expect(sorted(embedded) == sorted(frames), "the embedded icon differs from the committed .ico")


def check_manifest(checks, pe):
    manifests = resources(pe, RT_MANIFEST)
    if not checks.expect(list(manifests) == [1], f"manifest resources {list(manifests)}, want exactly ID 1"):
        return
    text = manifests[1]
    try:
        root = ET.fromstring(text)
    except ET.ParseError as e:
        checks.expect(False, f"the manifest is not well-formed XML: {e}")
        return
    levels = [e.get("level") for e in root.iter("{urn:schemas-microsoft-com:asm.v3}requestedExecutionLevel")]
    checks.expect(levels == ["asInvoker"], f"requestedExecutionLevel {levels}, want asInvoker")
    oses = [e.get("Id") for e in root.iter("{urn:schemas-microsoft-com:compatibility.v1}supportedOS")]
    checks.expect(WINDOWS_10_AND_11 in oses, f"supportedOS {oses} lacks Windows 10/11 {WINDOWS_10_AND_11}")
    pages = [(e.text or "").strip() for e in root.iter("{http://schemas.microsoft.com/SMI/2019/WindowsSettings}activeCodePage")]
    checks.expect(pages == ["UTF-8"], f"activeCodePage {pages}, want UTF-8")


def check_program(what, data, args, frames):
    checks = Checks(what)
    try:
        # The resource directory only: a full parse of the program takes seconds.
        pe = pefile.PE(data=data, fast_load=True)
        pe.parse_data_directories(directories=[pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_RESOURCE"]])
    except pefile.PEFormatError as e:
        checks.expect(False, f"not a PE file: {e}")
        return checks.report()
    if checks.expect(hasattr(pe, "DIRECTORY_ENTRY_RESOURCE"), "no resource section at all"):
        check_version(checks, pe, args.version, args.copyright)
        check_icon(checks, pe, frames)
        check_manifest(checks, pe)
    return checks.report()


def check_zip(path, args, frames):
    checks = Checks(os.path.basename(path) + ".sha256")
    with open(path, "rb") as f:
        data = f.read()
    try:
        with open(path + ".sha256", encoding="utf-8", newline="") as f:
            line = f.read()
    except FileNotFoundError:
        line = ""
    want = f"{hashlib.sha256(data).hexdigest()}  {os.path.basename(path)}\n"
    checks.expect(line == want, f"holds {line!r}, want {want!r}")
    # As a user on Linux checks it: in the folder of the two files.
    run = subprocess.run(["sha256sum", "--check", os.path.basename(path) + ".sha256"], cwd=os.path.dirname(path) or ".",
                         capture_output=True, text=True)
    checks.expect(run.returncode == 0, "sha256sum --check: " + (run.stdout + run.stderr).strip())
    ok = checks.report()

    contents = Checks(os.path.basename(path))
    with zipfile.ZipFile(io.BytesIO(data)) as z:
        names = set(z.namelist())
        contents.expect(names == ZIP_FILES, f"holds {sorted(names)}, want {sorted(ZIP_FILES)}")
        exe = z.read("velderhop.exe") if "velderhop.exe" in names else None
    ok = contents.report() and ok
    if exe is not None:
        ok = check_program("velderhop.exe in " + os.path.basename(path), exe, args, frames) and ok
    return ok


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--version", required=True)
    parser.add_argument("--license", required=True, help="LICENSE, for the copyright line")
    parser.add_argument("--icon", required=True, help="the committed .ico")
    parser.add_argument("--zip", help="check this release zip and its .sha256 instead of programs")
    parser.add_argument("programs", nargs="*")
    args = parser.parse_args()
    with open(args.license, encoding="utf-8") as f:
        args.copyright = next((l.strip() for l in f if l.startswith("Copyright ")), "")

    icon = Checks(os.path.basename(args.icon))
    with open(args.icon, "rb") as f:
        frames = check_icon_file(icon, f.read())
    ok = icon.report()

    if args.zip:
        if not os.path.exists(args.zip):
            print(f"skipped: no {args.zip}; `make windows` (scripts/windows-package) makes it")
            return 77
        ok = check_zip(args.zip, args, frames) and ok
    for program in args.programs:
        with open(program, "rb") as f:
            ok = check_program(program, f.read(), args, frames) and ok
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
