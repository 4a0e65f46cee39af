#!/usr/bin/env python3
"""Reads Kelvane.exe as Windows reads it and checks what Explorer, the loader
and the file's Properties page find there: the GUI subsystem, one manifest
(ours: asInvoker, common controls 6), the icon IDI_ICON1 with the 64x64 image
of favicon.ico, and the version block.

    python3 check_exe_resources.py Kelvane.exe resources/favicon.ico
"""
import struct
import sys
import xml.etree.ElementTree as ET

import pefile

RT_ICON = pefile.RESOURCE_TYPE["RT_ICON"]
RT_GROUP_ICON = pefile.RESOURCE_TYPE["RT_GROUP_ICON"]
RT_VERSION = pefile.RESOURCE_TYPE["RT_VERSION"]
RT_MANIFEST = pefile.RESOURCE_TYPE["RT_MANIFEST"]

failures = []


def check(condition, what):
    if not condition:
        failures.append(what)


def entries_of(pe, type_id):
    """(name or id, language, bytes) of every resource of one type."""
    found = []
    for type_entry in pe.DIRECTORY_ENTRY_RESOURCE.entries:
        if type_entry.id != type_id:
            continue
        for name_entry in type_entry.directory.entries:
            name = str(name_entry.name) if name_entry.name is not None else name_entry.id
            for lang_entry in name_entry.directory.entries:
                data = lang_entry.data.struct
                found.append((name, lang_entry.id,
                              pe.get_data(data.OffsetToData, data.Size)))
    return found


def icon_images(ico_bytes):
    """(width, height, image bytes) of each image of an .ico file."""
    _, kind, count = struct.unpack_from("<HHH", ico_bytes, 0)
    assert kind == 1, "not an icon file"
    images = []
    for i in range(count):
        w, h, _, _, _, _, size, offset = struct.unpack_from("<BBBBHHII", ico_bytes, 6 + 16 * i)
        images.append((w or 256, h or 256, ico_bytes[offset:offset + size]))
    return images


def check_manifest(pe):
    manifests = entries_of(pe, RT_MANIFEST)
    check(len(manifests) == 1, f"one manifest, found {len(manifests)}")
    if not manifests:
        return
    name, _, text = manifests[0]
    check(name == 1, f"the manifest has id 1, the one the loader reads (found {name})")
    ns = {"v1": "urn:schemas-microsoft-com:asm.v1", "v3": "urn:schemas-microsoft-com:asm.v3"}
    root = ET.fromstring(text)
    levels = [e.get("level") for e in root.iterfind(".//v3:requestedExecutionLevel", ns)]
    check(levels == ["asInvoker"], f"execution level asInvoker, found {levels}")
    identities = [(e.get("name"), e.get("version"))
                  for e in root.iterfind(".//v1:dependentAssembly/v1:assemblyIdentity", ns)]
    check(identities == [("Microsoft.Windows.Common-Controls", "6.0.0.0")],
          f"common controls 6.0.0.0, found {identities}")


def check_icon(pe, ico_path):
    groups = entries_of(pe, RT_GROUP_ICON)
    names = [name for name, _, _ in groups]
    check(names[:1] == ["IDI_ICON1"], f"the first icon group is IDI_ICON1, found {names}")
    if not groups:
        return
    group = groups[0][2]
    _, _, count = struct.unpack_from("<HHH", group, 0)
    icons = {name: data for name, _, data in entries_of(pe, RT_ICON)}
    with open(ico_path, "rb") as f:
        wanted = icon_images(f.read())
    found = []
    for i in range(count):
        w, h, _, _, _, _, _, icon_id = struct.unpack_from("<BBBBHHIH", group, 6 + 14 * i)
        found.append((w or 256, h or 256, icons.get(icon_id)))
    check([(w, h) for w, h, _ in found] == [(64, 64)], f"one 64x64 image, found {[(w, h) for w, h, _ in found]}")
    check(found == wanted, "the icon's image is the one of favicon.ico")


def check_version(pe):
    fixed = pe.VS_FIXEDFILEINFO[0] if hasattr(pe, "VS_FIXEDFILEINFO") else None
    check(fixed is not None, "a version block")
    if fixed is None:
        return
    versions = (fixed.FileVersionMS, fixed.FileVersionLS, fixed.ProductVersionMS, fixed.ProductVersionLS)
    check(versions == (0, 0, 0, 0), f"file and product version 0.0.0.0, found {versions}")
    strings = {}
    for info in getattr(pe, "FileInfo", [[]])[0]:
        for table in getattr(info, "StringTable", []):
            strings.update({k.decode(): v.decode() for k, v in table.entries.items()})
    for key, value in (("ProductName", "Kelvane"), ("OriginalFilename", "Kelvane.exe"),
                       ("FileVersion", "0.0.0.0"), ("ProductVersion", "0.0.0.0")):
        check(strings.get(key) == value, f"{key} is {value!r}, found {strings.get(key)!r}")


def main():
    exe, ico = sys.argv[1], sys.argv[2]
    pe = pefile.PE(exe)
    check(pe.OPTIONAL_HEADER.Subsystem == pefile.SUBSYSTEM_TYPE["IMAGE_SUBSYSTEM_WINDOWS_GUI"],
          f"the GUI subsystem, found {pe.OPTIONAL_HEADER.Subsystem}")
    check(hasattr(pe, "DIRECTORY_ENTRY_RESOURCE"), "a resource section")
    if hasattr(pe, "DIRECTORY_ENTRY_RESOURCE"):
        check_manifest(pe)
        check_icon(pe, ico)
        check_version(pe)
    for failure in failures:
        print(f"FAIL: {exe}: {failure}")
    print(f"check_exe_resources: {len(failures)} of the checks failed" if failures
          else "check_exe_resources: subsystem, manifest, icon and version block as they should be")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
