#!/usr/bin/python3
"""The English translation against the texts in the sources.

    translations_check.py LUPDATE SOURCE_ROOT TS_FILE

Runs lupdate over the folders whose texts the user sees, into a copy of TS_FILE, and fails
naming each message that is unfinished (a text without its English, a new or changed
text), vanished or obsolete (a translation whose text is no longer in the sources), or
that the committed file lacks.
"""

import os
import shutil
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ET

FOLDERS = ("src/ui", "src/preview", "src/widgets")


def messages(path):
    """(context, source) -> translation type ('' when finished) of every message."""
    out = {}
    for context in ET.parse(path).getroot().iter("context"):
        name = context.findtext("name")
        for message in context.iter("message"):
            translation = message.find("translation")
            kind = translation.get("type", "") if translation is not None else "unfinished"
            if translation is not None and not (translation.text or "").strip() and not kind:
                kind = "empty"
            out[(name, message.findtext("source"))] = kind
    return out


def main():
    lupdate, root, ts = sys.argv[1:4]
    with tempfile.TemporaryDirectory() as tmp:
        copy = os.path.join(tmp, os.path.basename(ts))
        shutil.copyfile(ts, copy)
        run = subprocess.run(
            [lupdate, "-locations", "none", "-source-language", "zh_CN", "-target-language", "en"]
            + [os.path.join(root, f) for f in FOLDERS]
            + ["-ts", copy],
            capture_output=True,
            text=True,
            timeout=120,
        )
        if run.returncode != 0:
            print(run.stdout + run.stderr, file=sys.stderr)
            print("translations: lupdate failed", file=sys.stderr)
            return 1
        updated = messages(copy)
    committed = messages(ts)
    faults = []
    for (context, source), kind in sorted(updated.items()):
        if (context, source) not in committed:
            faults.append(f"missing from {os.path.basename(ts)}: [{context}] {source}")
        elif kind:
            faults.append(f"{kind}: [{context}] {source}")
    for key in sorted(set(committed) - set(updated)):
        faults.append(f"not found by lupdate: [{key[0]}] {key[1]}")
    if not updated:
        faults.append("lupdate found no texts at all")
    for fault in faults:
        print(fault, file=sys.stderr)
    if faults:
        print(
            f"translations: {len(faults)} message(s) to fix in {ts} "
            "(update it with the build's update_translations target, then translate)",
            file=sys.stderr,
        )
        return 1
    print(f"translations: {len(updated)} messages, each with its English")
    return 0


if __name__ == "__main__":
    sys.exit(main())
