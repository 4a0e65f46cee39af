#!/usr/bin/env python3
"""Checks which folder of the tree may include which. Every target includes
from the repository root, so the library split alone cannot stop an include
that runs the wrong way (the walk reaching into the cache, the engine into a
widget). Exits non-zero, naming each include that breaks a rule.

    python3 scripts/check_includes.py [ROOT]
"""
import os
import re
import sys

# What each folder's files may include of ours besides their own folder.
# A folder not named here may include anything of ours.
ALLOWED = {
    # The system's services stand alone.
    "engine/sys": set(),
    "engine/digest": {"engine/sys"},
    "engine/cache": {"engine/digest", "engine/scan", "engine/sys"},
    "engine/db": {"engine", "engine/scan", "engine/sys"},
    "engine/scan": {"engine", "engine/content", "engine/db", "engine/sys", "shell"},
    "engine/content": {"engine", "engine/db", "engine/digest", "engine/scan", "engine/sys"},
    "engine": {"engine/content", "engine/db", "engine/digest", "engine/scan", "engine/sys", "shell"},
    # The settings are part of the engine's library: no window, no action.
    "shell/CCfg": {"engine", "shell"},
}

# Headers of the top of engine/ that its sub-folders may include: the record,
# the progress figures, and the comparison the content pass runs.
TOP_FOR_PARTS = {"engine/CFileInfo.h", "engine/FindProgress.h", "engine/CFileHash.h", "engine/Tuning.h"}
# Headers that include nothing of ours, so that every folder of the engine
# may include them: the limits a search holds to.
LEAF_HEADERS = {"engine/Tuning.h"}
# Of shell/, the engine includes only the settings.
SHELL_FOR_ENGINE = {"shell/CCfg.h", "shell/SearchFilter.h"}
# The digest cache is reached only by the content pass, through its cache
# step, and by the search that opens it: the walk, the readers and the
# comparison know nothing of it, whatever the folder rules say.
CACHE_USERS = {"engine/CFileCache.cpp", "engine/CFileCache.h",
               "engine/content/CacheStep.cpp", "engine/content/CacheStep.h",
               "engine/content/ContentPass.cpp", "engine/content/ContentPass.h"}
# No engine file includes a widget, whatever the folder.
WIDGET_HEADERS = re.compile(r"#include <(QtWidgets/|QtGui/|Q(Widget|Application|MainWindow|Dialog|TreeWidget|Label|Pixmap|Image|Movie)\b)")

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)


def folder_rule(path):
    """The rule's key for a source file: its folder, or a file-level key."""
    if path.startswith("shell/CCfg.") or path.startswith("shell/SearchFilter."):
        return "shell/CCfg"
    return os.path.dirname(path)


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..")
    os.chdir(root)
    broken = []
    for top in ("engine", "shell"):
        for folder, _, files in os.walk(top):
            for name in sorted(files):
                if not name.endswith((".h", ".cpp")):
                    continue
                path = os.path.join(folder, name)
                rule = folder_rule(path)
                if rule not in ALLOWED:
                    continue
                text = open(path, encoding="utf-8").read()
                if WIDGET_HEADERS.search(text):
                    broken.append(f"{path}: includes a widget header")
                if path in LEAF_HEADERS and INCLUDE.search(text):
                    broken.append(f"{path}: includes a header of ours, so not every folder may include it")
                for included in INCLUDE.findall(text):
                    target = os.path.dirname(included)
                    if target == os.path.dirname(path):
                        continue
                    if included in LEAF_HEADERS and rule.startswith("engine"):
                        continue
                    if target == "engine/cache" and rule.startswith("engine"):
                        if path not in CACHE_USERS:
                            broken.append(f"{path}: {included} (only the content pass's cache step reaches the cache)")
                    elif target not in ALLOWED[rule]:
                        broken.append(f"{path}: {included} ({rule} may not include {target})")
                    elif target == "engine" and rule.startswith("engine/") and included not in TOP_FOR_PARTS:
                        broken.append(f"{path}: {included} (the parts include only {sorted(TOP_FOR_PARTS)} of the top)")
                    elif target == "shell" and rule != "shell/CCfg" and included not in SHELL_FOR_ENGINE:
                        broken.append(f"{path}: {included} (the engine includes only the settings of shell/)")
    for line in broken:
        print(f"check_includes: {line}")
    if broken:
        print(f"check_includes: {len(broken)} includes run the wrong way")
        return 1
    print("check_includes: every include runs the allowed way")
    return 0


if __name__ == "__main__":
    sys.exit(main())
