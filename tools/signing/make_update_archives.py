#!/usr/bin/env python3
"""Makes the Hub update archives that the local web service offers.

    make_update_archives.py --out DIR --program FILE --signature SIG --wrong-signature SIG

FILE is the built Hub executable, SIG its signature by the test publisher key
and the other one a signature by a key the Hub does not trust. Written with
Python's zipfile (never the Hub's code), each beside its target and renamed:

    QuorvelleHub-0.2.0.zip          "Quorvelle Hub/QuorvelleHub" + its good signature
    QuorvelleHub-0.1.196.zip        the same build, for the "current" version mode
    QuorvelleHub-0.2.0-unsigned.zip the executable without a signature
    QuorvelleHub-0.2.0-badsig.zip   the executable with the wrong signature

The program sits in a subfolder, as release archives have it.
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


def write(out, name, program_name, program, signature):
    target = os.path.join(out, name)
    partial = target + ".part"
    with zipfile.ZipFile(partial, "w") as zf:
        add(zf, FOLDER + program_name, program, 0o755)
        if signature is not None:
            add(zf, FOLDER + program_name + ".sig", signature, 0o644)
    os.replace(partial, target)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--out", required=True)
    parser.add_argument("--program", required=True)
    parser.add_argument("--signature", required=True)
    parser.add_argument("--wrong-signature", required=True)
    args = parser.parse_args()

    os.makedirs(args.out, exist_ok=True)
    name = os.path.basename(args.program)
    with open(args.program, "rb") as f:
        program = f.read()
    with open(args.signature, "rb") as f:
        good = f.read()
    with open(args.wrong_signature, "rb") as f:
        wrong = f.read()

    write(args.out, "QuorvelleHub-0.2.0.zip", name, program, good)
    write(args.out, "QuorvelleHub-0.1.196.zip", name, program, good)
    write(args.out, "QuorvelleHub-0.2.0-unsigned.zip", name, program, None)
    write(args.out, "QuorvelleHub-0.2.0-badsig.zip", name, program, wrong)


if __name__ == "__main__":
    main()
