#!/usr/bin/env python3
"""Makes the Hub update archives that the local web service offers.

    make_update_archives.py --out DIR
        --current-version V --current-program FILE --current-signature SIG
        --next-version V --next-program FILE --next-signature SIG
        --next-wrong-signature SIG
        --helper FILE --helper-signature SIG

The current program is the built Hub; the next program is the build of the
same sources that reports the next version. Each comes with its signature by
the test publisher key; the wrong signature is the next program's by a key
the Hub does not trust. Written with Python's zipfile (never the Hub's code),
each beside its target and renamed:

    QuorvelleHub-<next>.zip          the next program + its good signature
    QuorvelleHub-<current>.zip       the current program + its good signature
    QuorvelleHub-<next>-unsigned.zip the next program without a signature
    QuorvelleHub-<next>-badsig.zip   the next program with the wrong signature

Every archive also carries the web-view helper program the Hub starts, signed
by the test key (without its signature in the unsigned archive), so an update
replaces it with the Hub.

The programs sit in a subfolder "Quorvelle Hub/", as release archives have it.
"""

import argparse
import os
import stat
import zipfile

FOLDER = "Quorvelle Hub/"


def add(zf, name, data, mode):
    info = zipfile.ZipInfo(name, date_time=(2026, 12, 1, 12, 0, 0))
    info.compress_type = zipfile.ZIP_DEFLATED
    info.create_system = 3
    info.external_attr = (stat.S_IFREG | mode) << 16
    zf.writestr(info, data)


def write(out, name, program_name, program, signature, helper, signed_helper=True):
    target = os.path.join(out, name)
    partial = target + ".part"
    helper_name, helper_program, helper_signature = helper
    with zipfile.ZipFile(partial, "w") as zf:
        add(zf, FOLDER + program_name, program, 0o755)
        if signature is not None:
            add(zf, FOLDER + program_name + ".sig", signature, 0o644)
        add(zf, FOLDER + helper_name, helper_program, 0o755)
        if signed_helper:
            add(zf, FOLDER + helper_name + ".sig", helper_signature, 0o644)
    os.replace(partial, target)


def read(path):
    with open(path, "rb") as f:
        return f.read()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--out", required=True)
    for side in ("current", "next"):
        parser.add_argument("--%s-version" % side, required=True)
        parser.add_argument("--%s-program" % side, required=True)
        parser.add_argument("--%s-signature" % side, required=True)
    parser.add_argument("--next-wrong-signature", required=True)
    parser.add_argument("--helper", required=True)
    parser.add_argument("--helper-signature", required=True)
    args = parser.parse_args()

    os.makedirs(args.out, exist_ok=True)
    current = read(args.current_program)
    nxt = read(args.next_program)
    if current == nxt:
        raise SystemExit("make_update_archives: the next program is the current one")
    current_name = os.path.basename(args.current_program)
    next_name = os.path.basename(args.next_program)
    if current_name != next_name:
        raise SystemExit("make_update_archives: both programs must have the same file name")

    helper = (os.path.basename(args.helper), read(args.helper), read(args.helper_signature))
    cv, nv = args.current_version, args.next_version
    write(args.out, "QuorvelleHub-%s.zip" % nv, next_name, nxt, read(args.next_signature), helper)
    write(args.out, "QuorvelleHub-%s.zip" % cv, current_name, current, read(args.current_signature), helper)
    write(args.out, "QuorvelleHub-%s-unsigned.zip" % nv, next_name, nxt, None, helper, signed_helper=False)
    write(args.out, "QuorvelleHub-%s-badsig.zip" % nv, next_name, nxt, read(args.next_wrong_signature), helper)


if __name__ == "__main__":
    main()
