#!/usr/bin/env python3
"""Opens one recorded sign-in exchange with the `cryptography` package alone:
the request (RSA PKCS#1 v1.5 key block, AES-128-CFB128 body, MD5, raw
DEFLATE) and the reply sealed under the same session secret."""
import hashlib
import sys
import zlib
from pathlib import Path

from cryptography.hazmat.primitives.asymmetric import padding
from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes
from cryptography.hazmat.primitives.serialization import load_der_private_key

try:  # newer releases keep CFB among the "decrepit" modes
    from cryptography.hazmat.decrepit.ciphers.modes import CFB
except ImportError:
    CFB = modes.CFB


def cfb(key, iv, data, encrypt=False):
    c = Cipher(algorithms.AES(key), CFB(iv))
    op = c.encryptor() if encrypt else c.decryptor()
    return op.update(data) + op.finalize()


def main(folder):
    d = Path(folder)
    key = load_der_private_key((d / "key.der").read_bytes(), password=None)
    request = (d / "request.bin").read_bytes()
    block = key.key_size // 8
    secret = key.decrypt(request[:block], padding.PKCS1v15())
    assert len(secret) == 68, len(secret)
    assert secret[48:52] == bytes.fromhex("c001c0dc"), secret[48:52].hex()
    assert len(request) >= block + 16
    inner = cfb(secret[0:16], secret[32:48], request[block:])
    compressed = inner[16:]
    assert hashlib.md5(compressed).digest() == inner[:16], "request digest"
    message = zlib.decompress(compressed, -15)
    assert message == (d / "message.txt").read_bytes(), "request text"
    assert b"\nfunction=ioslogin\n" in message

    reply = cfb(secret[16:32], secret[52:68], (d / "reply.bin").read_bytes())
    assert reply[:16] == secret[32:48], "reply token"
    assert hashlib.md5(reply[32:]).digest() == reply[16:32], "reply digest"
    assert zlib.decompress(reply[32:], -15) == (d / "reply.txt").read_bytes(), "reply text"
    print("exchange cross-checked")


if __name__ == "__main__":
    main(sys.argv[1])
