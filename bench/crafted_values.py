"""Values built against a fixed, public hash mixer, shared by the schema
benchmark's cost bounds and the schema limit tests."""

import math
import struct

MASK64 = (1 << 64) - 1


def unshift(x, s):
    """Inverse of x ^ (x >> s) on 64 bits."""
    r = x
    for _ in range(64 // s + 1):
        r = x ^ (r >> s)
    return r & MASK64


def crafted_floats(n, low_bits=20):
    """n distinct finite floats whose hashes under a fixed public mixer
    (the splitmix64 finaliser of the double's bits) share their low bits."""
    c1, c2 = 0xbf58476d1ce4e5b9, 0x94d049bb133111eb
    i1, i2 = pow(c1, -1, 1 << 64), pow(c2, -1, 1 << 64)
    out, k = [], 1
    while len(out) < n:
        x = unshift((k << low_bits) | 0x5a5a5, 31) * i2 & MASK64
        x = unshift(unshift(x, 27) * i1 & MASK64, 30) ^ 0x6e756d
        k += 1
        f = struct.unpack("<d", struct.pack("<Q", x))[0]
        if math.isfinite(f) and f != 0:
            out.append(f)
    return out
