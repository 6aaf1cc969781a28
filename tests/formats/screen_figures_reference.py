#!/usr/bin/python3
"""The screen figures of tests/formats/screen_metrics_test.cpp's textured
fixtures, worked out here with NumPy, independently of formats/: a plain
convolution over edge-padded planes, one axis at a time. Its printed values
are pinned in the test; run it again (python3 -X utf8 this file) after
changing a fixture.

The fixtures: 512 pixels a line; the source has `lines` lines, the screen
424. Blue, green and red of a pixel at column x, line y:
  source  b = (7x + 3y + xy mod 29) mod 256
          g = (5x + 11y + x^2 mod 37) mod 256
          r = (3x + 17y + (x+y)^2 mod 41) mod 256
  screen  the source plus e, clamped to 0..255, where
          e = ((13x + 7y) mod 9 - 4) * (3 on even lines, -5 on odd ones) + 2c
          for channel c (blue 0, green 1, red 2).
"""
import numpy as np

WIDTH, SCREEN_LINES = 512, 424


def source(lines):
    y, x = np.mgrid[0:lines, 0:WIDTH].astype(np.int64)
    b = (7 * x + 3 * y + (x * y) % 29) % 256
    g = (5 * x + 11 * y + (x * x) % 37) % 256
    r = (3 * x + 17 * y + ((x + y) ** 2) % 41) % 256
    return np.stack([b, g, r], axis=-1).astype(np.float64)


def screen():
    s = source(SCREEN_LINES)
    y, x = np.mgrid[0:SCREEN_LINES, 0:WIDTH]
    e = ((13 * x + 7 * y) % 9 - 4) * np.where(y % 2 == 0, 3, -5)
    out = np.empty_like(s)
    for c in range(3):
        out[..., c] = np.clip(s[..., c] + e + 2 * c, 0, 255)
    return out


def weights(sigma):
    radius = int(np.floor(3 * sigma))
    d = np.arange(-radius, radius + 1, dtype=np.float64)
    w = np.exp(-0.5 * d * d / (sigma * sigma))
    return w / w.sum(), radius


def blur(plane, across, down):
    """plane: lines x WIDTH (x channels); edges repeat the nearest pixel."""
    out = plane
    for sigma, axis in ((across, 1), (down, 0)):
        w, r = weights(sigma)
        pad = [(0, 0)] * out.ndim
        pad[axis] = (r, r)
        padded = np.pad(out, pad, mode="edge")
        n = out.shape[axis]
        acc = np.zeros_like(out)
        for k in range(2 * r + 1):
            acc += w[k] * np.take(padded, np.arange(k, k + n), axis=axis)
        out = acc
    return out


def psnr(a, b):
    mse = np.mean((a - b) ** 2)
    return np.inf if mse == 0 else 10 * np.log10(255.0 ** 2 / mse)


def luma(p):
    return 0.299 * p[..., 2] + 0.587 * p[..., 1] + 0.114 * p[..., 0]


def figures(lines):
    shown, wanted = screen(), source(lines)
    even = lines // 2 * 2
    s, w = shown[:even], wanted[:even]
    plain = psnr(s, w)
    blurred = psnr(blur(s, 1.0, 1.0), blur(w, 1.0, 1.0))
    half = lines // 2
    field = np.mean([psnr(blur(shown[f:2 * half:2], 1.0, 0.5), blur(wanted[f:2 * half:2], 1.0, 0.5))
                     for f in (0, 1)])
    def apart(p):
        f0 = blur(luma(p[0:2 * half:2]), 2.0, 1.0)
        f1 = blur(luma(p[1:2 * half:2]), 2.0, 1.0)
        return np.mean(np.abs(f0 - f1))
    flicker = apart(shown) - apart(wanted)
    return plain, blurred, field, flicker


for lines in (424, 151):
    print(lines, " ".join("%.12f" % v for v in figures(lines)))
