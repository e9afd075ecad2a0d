#!/usr/bin/env python3
"""A second, independent implementation of the brand resource file, for cross-checking
crv-brand. Python's standard library for the format, the `openssl` command line tool for
the primitives (AES-256 single blocks, HMAC-SHA256, PBKDF2-HMAC-SHA256).

    stringtable_interop.py decode FILE             key=value lines in key order
    stringtable_interop.py encode IN OUT [--legacy]

The password comes from CRV_BRAND_PASSWORD (required here).
"""

import os
import struct
import subprocess
import sys

HEADER = b"\xff\xff\xff\x02"
MAC_SIZE = 12


def openssl(args, data=b""):
    return subprocess.run(["openssl"] + args, input=data, stdout=subprocess.PIPE,
                          check=True).stdout


def pbkdf2(password, salt, iterations, length):
    out = openssl(["kdf", "-keylen", str(length), "-kdfopt", "digest:SHA256",
                   "-kdfopt", "hexpass:" + password.hex(), "-kdfopt", "hexsalt:" + salt.hex(),
                   "-kdfopt", "iter:%d" % iterations, "PBKDF2"])
    return bytes.fromhex(out.decode().strip().replace(":", ""))


def aes_ecb(key, data, decrypt=False):
    args = ["enc", "-aes-256-ecb", "-K", key.hex(), "-nopad"]
    if decrypt:
        args.insert(1, "-d")
    return openssl(args, data)


def hmac12(key, data):
    return openssl(["dgst", "-sha256", "-mac", "HMAC", "-macopt", "hexkey:" + key.hex(),
                    "-binary"], data)[:MAC_SIZE]


def counter_mode(key, nonce, data):
    """Counter block: bytes 0-7 a little-endian number incremented per block, 8-15 fixed."""
    low = int.from_bytes(nonce[:8], "little")
    blocks = (len(data) + 15) // 16
    counters = b"".join(((low + i) % 2**64).to_bytes(8, "little") + nonce[8:]
                        for i in range(blocks))
    stream = aes_ecb(key, counters) if counters else b""
    return bytes(a ^ b for a, b in zip(data, stream))


def table_keys(password):
    raw = password.encode()
    both = pbkdf2(raw, raw[::-1], 1000, 64)
    return both[:32], both[32:]


def encrypt(plain, password, legacy):
    data_key, mac_key = table_keys(password)
    nonce = os.urandom(16)
    cipher = counter_mode(data_key, nonce, plain)
    if legacy:
        return aes_ecb(data_key, nonce) + cipher + hmac12(mac_key, cipher)
    nonce_key = pbkdf2(data_key, mac_key, 1109, 32)
    return HEADER + aes_ecb(nonce_key, nonce) + cipher + hmac12(mac_key, cipher)


def decrypt(block, password):
    data_key, mac_key = table_keys(password)
    if block[:4] == HEADER:
        if len(block) < 32:
            raise SystemExit("block too short")
        nonce_key = pbkdf2(data_key, mac_key, 1109, 32)
        nonce = aes_ecb(nonce_key, block[4:20], decrypt=True)
        cipher, mac = block[20:-MAC_SIZE], block[-MAC_SIZE:]
    else:
        if len(block) < 28:
            raise SystemExit("block too short")
        nonce = aes_ecb(data_key, block[:16], decrypt=True)
        cipher, mac = block[16:-MAC_SIZE], block[-MAC_SIZE:]
    if hmac12(mac_key, cipher) != mac:
        raise SystemExit("MAC mismatch")
    return counter_mode(data_key, nonce, cipher)


def serialise(table):
    out = struct.pack(">I", len(table))
    for key in sorted(table):
        for text in (key, table[key]):
            out += struct.pack(">I", len(text)) + text
    return out


def parse(plain):
    (count,), pos, table = struct.unpack_from(">I", plain), 4, {}
    if count > 0x10000:
        raise SystemExit("too many entries")
    for _ in range(count):
        pair = []
        for _ in range(2):
            (n,) = struct.unpack_from(">I", plain, pos)
            if n > 64000 or pos + 4 + n > len(plain):
                raise SystemExit("text runs past the end")
            pair.append(plain[pos + 4:pos + 4 + n])
            pos += 4 + n
        table[pair[0]] = pair[1]
    return table


def apply_brand_defaults(table):
    if not table.get(b"gen-url-web-application"):
        table[b"gen-url-web-application"] = b"https://webapp.corvane-backup.com/"
    address = table.setdefault(b"default-cfg-email-return-address", b"")
    if b"donotreply@" in address:
        table[b"default-cfg-email-return-address"] = table.get(b"gen-tech-support-email", b"")
    if not table.get(b"ui-backup-diskusageman-title"):
        table[b"ui-backup-diskusageman-title"] = (table.get(b"gen-product-name", b"")
                                                  + b" Disk Usage Inspector")


def escape(text, is_key):
    out = bytearray()
    for i, c in enumerate(text):
        if c == 0x5C:
            out += b"\\\\"
        elif c == 0x0A:
            out += b"\\n"
        elif c == 0x0D:
            out += b"\\r"
        elif c == 0x09:
            out += b"\\t"
        elif c < 0x20 or c == 0x7F or (is_key and (c == 0x3D or (c == 0x23 and i == 0))):
            out += b"\\x%02X" % c
        else:
            out.append(c)
    return bytes(out)


def unescape(text):
    out, i = bytearray(), 0
    simple = {ord("\\"): b"\\", ord("n"): b"\n", ord("r"): b"\r", ord("t"): b"\t"}
    while i < len(text):
        if text[i] != 0x5C:
            out.append(text[i])
            i += 1
        elif text[i + 1] == ord("x"):
            out.append(int(text[i + 2:i + 4], 16))
            i += 4
        else:
            out += simple[text[i + 1]]
            i += 2
    return bytes(out)


def main(argv):
    password = os.environ.get("CRV_BRAND_PASSWORD")
    if password is None:
        raise SystemExit("CRV_BRAND_PASSWORD is not set")
    if len(argv) == 2 and argv[0] == "decode":
        with open(argv[1], "rb") as f:
            table = parse(decrypt(f.read(), password))
        apply_brand_defaults(table)
        sys.stdout.buffer.write(b"".join(escape(k, True) + b"=" + escape(v, False) + b"\n"
                                         for k, v in sorted(table.items())))
        return 0
    if len(argv) in (3, 4) and argv[0] == "encode":
        table = {}
        with open(argv[1], "rb") as f:
            for line in f.read().split(b"\n"):
                line = line[:-1] if line.endswith(b"\r") else line
                if line and not line.startswith(b"#"):
                    key, value = line.split(b"=", 1)
                    table[unescape(key)] = unescape(value)
        with open(argv[2], "wb") as f:
            f.write(encrypt(serialise(table), password, "--legacy" in argv[3:]))
        return 0
    raise SystemExit(__doc__)


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
