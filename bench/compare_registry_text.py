#!/usr/bin/env python3
"""Runs two builds of quelvar over registry text sources and compares what they print, byte for byte.

    python3 bench/compare_registry_text.py OLD_QUELVAR NEW_QUELVAR [--inputs DIR] [--damaged N]

Sources: hand-made ones of each kind (Wine system.reg, reg export UTF-16LE and UTF-8, REGEDIT4) with
escapes, names beyond ASCII, twins in case, deletions, the 32-bit view, hex data over continued lines,
very long lines and CRLF; the bench's inputs when --inputs names the folder process_bench --work kept;
and N damaged variants (cut short, bytes changed, NUL, invalid UTF-8, a UTF-16 file cut inside a unit).
Each is read by get-uninstall-string (plain, --explain, --json, --strict) and list-products (plain,
--json) in both views; stdout, stderr and the exit code must be the same. Exits 1 on any difference.
"""
import os
import random
import subprocess
import sys
import tempfile

UNINSTALL = r"Software\Microsoft\Windows\CurrentVersion\Uninstall"
WOW = r"Software\Wow6432Node\Microsoft\Windows\CurrentVersion\Uninstall"


def wine_key(path):
    return path.replace("\\", "\\\\")


def wine_text(s):
    out = []
    for c in s:
        if c in '\\"':
            out.append("\\" + c)
        elif c == "\n":
            out.append("\\n")
        elif c == "\t":
            out.append("\\t")
        elif c == "\0":
            out.append("\\0")
        elif ord(c) > 0x7F and ord(c) % 3 == 0:
            out.append("\\x%04x" % ord(c) if ord(c) <= 0xFFFF else c)  # Wine writes some as \x escapes
        else:
            out.append(c)
    return "".join(out)


def reg_text(s):
    return s.replace("\\", "\\\\").replace('"', '\\"')


def hex_list(data, first_width, indent="  "):
    """`data` as a hex list broken over lines with a trailing backslash, as both writers do."""
    parts = ["%02x" % b for b in data]
    lines, line, width = [], [], first_width
    for p in parts:
        if width + 3 > 76 and line:
            lines.append(",".join(line) + ",\\")
            line, width = [], len(indent)
        line.append(p)
        width += 3
    lines.append(",".join(line))
    return ("\n" + indent).join(lines)


# Products: (subkey, values); a value is (name, kind, data) with kind sz, expand, multi, dword, hexsz.
def products(seed):
    rnd = random.Random(seed)
    items = []
    names = ["RFID Server", "Pallet Validator", "Caf\u00e9 Kasse \u00dc", "\u65e5\u672c\u8a9e Tool",
             "Quote \"Q\" Tool", "Back\\slash Tool", "Tab\tName", "Emoji \U0001F600 App", "rfid server",
             "RFID SERVER", "Long " + "x" * 3000, "Tr\u00e4iling ", " Leading"]
    for i, name in enumerate(names):
        sub = ["{%08X-1111-2222-3333-%012X}" % (i * 2654435761 % 2**32, i), name, name.upper(), name.lower()][i % 4]
        vals = [("DisplayName", "sz", name), ("DisplayVersion", "sz", "1.%d" % i)]
        cmd = 'MsiExec.exe /I{%08X-AAAA-BBBB-CCCC-%012X}' % (i, i)
        if i % 5 == 1:
            cmd = '"C:\\Program Files\\%s\\unins000.exe" /SILENT' % name
        kind = ["sz", "expand", "hexsz", "sz", "multi"][i % 5]
        vals.append(("UninstallString", kind, cmd))
        if i % 3 == 0:
            vals.append(("QuietUninstallString", "sz", cmd + " /quiet"))
        vals.append(("EstimatedSize", "dword", rnd.randrange(2**32)))
        vals.append(("Comments", "sz", "c" * rnd.choice([0, 10, 700, 5000])))
        if i % 4 == 2:
            vals.append(("displayname", "sz", name + " (twin)"))  # a twin in case: the later one wins
        items.append((sub, vals))
    return items


def system_reg(view32, crlf=False, arch="win64"):
    out = ["WINE REGISTRY Version 2", ";; All keys relative to \\\\Machine", "", "#arch=" + arch, ""]
    for base in [UNINSTALL] + ([WOW] if view32 else []):
        out += ["[%s] 1797958752" % wine_key(base), "#time=1dd9235c4a7ede0", ""]
        for sub, vals in products(1 if base == UNINSTALL else 2):
            out += ["[%s\\\\%s] 1797958752" % (wine_key(base), wine_text(sub)), "#time=1dd9235c4a7ede0"]
            for name, kind, data in vals:
                lhs = '"%s"=' % wine_text(name)
                if kind == "sz":
                    out.append(lhs + '"%s"' % wine_text(data))
                elif kind == "expand":
                    out.append(lhs + 'str(2):"%s"' % wine_text(data))
                elif kind == "multi":
                    out.append(lhs + 'str(7):"%s"' % wine_text(data + "\0second"))
                elif kind == "dword":
                    out.append(lhs + "dword:%08x" % data)
                else:
                    out.append(lhs + "hex(1):" + hex_list((data + "\0").encode("utf-16-le"), len(lhs) + 7))
            out.append("")
    out += ["[Software\\\\Classes\\\\CLSID\\\\{X}] 1797958752", '@="x"', '"Data"=hex:00,01,\\', "  02", ""]
    out += ["[%s\\\\Gone] 1797958752" % wine_key(UNINSTALL), '"DisplayName"="Gone"', ""]
    text = "\n".join(out) + "\n"
    return (text.replace("\n", "\r\n") if crlf else text).encode("utf-8")


def reg_export(view32, version5=True, crlf=True):
    out = ["Windows Registry Editor Version 5.00" if version5 else "REGEDIT4", ""]
    hklm = "HKEY_LOCAL_MACHINE\\"
    out += ["[HKEY_CURRENT_USER\\Software\\Other]", '"DisplayName"="user"', ""]
    for base in [UNINSTALL] + ([WOW] if view32 else []):
        out += ["[%s%s]" % (hklm, base), ""]
        for sub, vals in products(1 if base == UNINSTALL else 2):
            if "\t" in sub:
                continue  # regedit writes no key name with a tab
            out.append("[%s%s\\%s]" % (hklm if len(sub) % 2 else "HKLM\\", base, sub))
            for name, kind, data in vals:
                lhs = '"%s"=' % reg_text(name)
                if kind == "sz":
                    out.append(lhs + '"%s"' % reg_text(data))
                elif kind == "dword":
                    out.append(lhs + "dword:%08x" % data)
                else:
                    t = {"expand": "hex(2)", "multi": "hex(7)", "hexsz": "hex(1)"}[kind]
                    raw = (data + "\0" + ("\0" if kind == "multi" else "")).encode(
                        "utf-16-le" if version5 else "cp1252", "replace")
                    out.append(lhs + t + ":" + hex_list(raw, len(lhs) + 7))
            out.append("")
    out += ["[-%s%s\\Pallet Validator]" % (hklm, UNINSTALL), ""]
    out += ["[%s%s\\RFID Server]" % (hklm, UNINSTALL), '"DisplayVersion"=-', '"Comments"=-', ""]
    out += ["[HKEY_CLASSES_ROOT\\CLSID\\{X}]", '@="x"', ""]
    nl = "\r\n" if crlf else "\n"
    return nl.join(out) + nl


def hand_made():
    sources = {}
    for view32 in (False, True):
        tag = "32" if view32 else "64"
        sources["wine-%s.reg" % tag] = system_reg(view32)
        sources["wine-%s-crlf.reg" % tag] = system_reg(view32, crlf=True)
        text = reg_export(view32)
        sources["export16-%s.reg" % tag] = b"\xff\xfe" + text.encode("utf-16-le")
        sources["export8-%s.reg" % tag] = b"\xef\xbb\xbf" + text.encode("utf-8")
        sources["export8-nobom-lf-%s.reg" % tag] = reg_export(view32, crlf=False).encode("utf-8")
        sources["regedit4-%s.reg" % tag] = reg_export(view32, version5=False).encode("cp1252", "replace")
    sources["wine-arch32.reg"] = system_reg(True, arch="win32")
    long_line = ('"Comments"="' + "y" * 400000 + '"\n').encode()
    sources["wine-long.reg"] = system_reg(False).replace(b'"Comments"="c', long_line + b'"Comments"="c', 1)
    return sources


QUERIES = ["RFID Server", "rfid server", "Pallet Validator", "Caf\u00e9 Kasse \u00dc", "Quote \"Q\" Tool",
           "Back\\slash Tool", "Emoji \U0001F600 App", "Nothing Here", "Gone", "Bench Product 4999",
           "Bench Product 0299", "Wine Bench Product 0299"]


def runs(path, full):
    for view in ("64", "32"):
        v = ["--view", view]
        yield ["list-products", "--registry", path] + v
        if full:
            yield ["list-products", "--registry", path, "--json"] + v
        for q in QUERIES if full else QUERIES[:2] + QUERIES[9:10]:
            base = ["get-uninstall-string", q, "--registry", path] + v
            yield base
            if full:
                for extra in ("--explain", "--json", "--strict"):
                    yield base + [extra]
        if not full:
            break


def damage(data, rnd, name):
    kind = rnd.randrange(8)
    n = len(data)
    pos = rnd.randrange(max(n, 1))
    if kind == 7 and n:
        # Next to a quote, '=', ':', '#' or line break, where the shape of a line is decided: one unit
        # changed, put in or taken out there (in a UTF-16 file, two bytes).
        wide = data.startswith(b"\xff\xfe")
        w = 2 if wide else 1
        unit = lambda c: bytes([c]) + (b"\0" if wide else b"")
        marks = [m for m in (data.find(unit(c), pos) for c in b'"=:#\n') if m >= 0]
        if marks:
            at = min(marks) + w * rnd.choice((-1, 0, 1, 2))
            at = max(0, min(at, n - w)) // w * w
            b = rnd.choice(b'"\\\r\n=: \t#aAdD9f\x00')
            how = rnd.randrange(3)
            if how == 0:
                return data[:at] + unit(b) + data[at + w:], "unit at %d to %r" % (at, chr(b))
            if how == 1:
                return data[:at] + unit(b) + data[at:], "%r put in at %d" % (chr(b), at)
            return data[:at] + data[at + w:], "unit at %d removed" % at
    if kind == 0:
        return data[:pos], "cut at %d" % pos
    if kind == 1:
        b = rnd.choice(b'"\\[]=\n\r:,x0@;#-')
        return data[:pos] + bytes([b]) + data[pos + 1:], "byte %d to %r" % (pos, chr(b))
    if kind == 2:
        return data[:pos] + b"\0" + data[pos:], "NUL at %d" % pos
    if kind == 3:
        bad = rnd.choice([b"\xff", b"\xc3", b"\xe6\x97", b"\xed\xa0\x80", b"\xc0\xaf", b"\x80"])
        return data[:pos] + bad + data[pos:], "bytes %r at %d" % (bad, pos)
    if kind == 4 and data.startswith(b"\xff\xfe"):
        cut = pos | 1
        return data[:cut], "UTF-16 cut at odd %d" % cut
    if kind == 5:
        return data[:pos] + data[pos + 1:], "byte %d removed" % pos
    b = rnd.randrange(256)
    return data[:pos] + bytes([b]) + data[pos + 1:], "byte %d to 0x%02x" % (pos, b)


def run(binary, args):
    p = subprocess.run([binary] + args, capture_output=True, env=dict(os.environ, LC_ALL="C.UTF-8"))
    # The file is named as passed, so both builds print the same path.
    return p.returncode, p.stdout, p.stderr


def main():
    args = sys.argv[1:]
    if len(args) < 2:
        sys.exit(__doc__)
    old, new = args[0], args[1]
    inputs = args[args.index("--inputs") + 1] if "--inputs" in args else None
    damaged = int(args[args.index("--damaged") + 1]) if "--damaged" in args else 400
    compared = differ = 0
    refusals = {}  # what the damaged sources were refused with, by kind of message
    with tempfile.TemporaryDirectory() as work:
        def check(path, full, label):
            nonlocal compared, differ
            for a in runs(path, full):
                compared += 1
                o, n = run(old, a), run(new, a)
                if not full and o[0] == 1:
                    what = o[2].decode("utf-8", "replace").split(": ")[-1].strip()
                    refusals[what] = refusals.get(what, 0) + 1
                if o != n:
                    differ += 1
                    if differ <= 20:
                        print("DIFFERS (%s): %s\n  old: %r\n  new: %r" % (label, " ".join(a), o, n))

        sources = hand_made()
        bench = []
        if inputs:
            for f in ("system.reg", "uninstall.reg", "uninstall-utf8.reg", "uninstall4.reg", "prefix-system.reg"):
                if os.path.exists(os.path.join(inputs, f)):
                    bench.append(os.path.join(inputs, f))
        for name, data in sources.items():
            path = os.path.join(work, name)
            with open(path, "wb") as f:
                f.write(data)
            check(path, True, name)
        for path in bench:
            check(path, True, os.path.basename(path))
        rnd = random.Random(21)
        pool = [(n, d) for n, d in sources.items()]
        big = []
        for path in bench:
            with open(path, "rb") as f:
                big.append((os.path.basename(path), f.read()))
        target = os.path.join(work, "damaged.reg")
        for k in range(damaged):
            name, data = big[k % len(big)] if big and k % 10 == 0 else pool[k % len(pool)]
            bad, what = damage(data, rnd, name)
            with open(target, "wb") as f:
                f.write(bad)
            check(target, False, "%s, %s" % (name, what))
    print("damaged sources refused with %d kinds of message, %d times" % (len(refusals), sum(refusals.values())))
    print("%d outputs compared, %d differ" % (compared, differ))
    sys.exit(1 if differ else 0)


if __name__ == "__main__":
    main()
